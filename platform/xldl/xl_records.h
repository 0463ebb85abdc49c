// The two byte records the second download engine exchanges with its caller, field by field,
// and the accessors that read and write them byte for byte.
//
// Both records are packed: fields follow each other without padding; integers are
// little-endian; texts are UTF-16LE units, terminated by a zero unit when shorter than their
// field and cut to the field when longer. Every offset below is checked at compile time
// against the sizes of the fields before it, so a typo in the table cannot compile.
//
// Header-only and free of dependencies: the engine library and the program's adapter both
// include it. Every accessor is bounds-checked against the record it is given: a field that
// does not fit is neither read (zero or empty comes back) nor written.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemlo::xl {

struct Field {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t end() const { return offset + size; }
};

// True when the fields follow each other without gap or overlap from offset 0 and end
// exactly at `total`.
template <std::size_t N>
constexpr bool packed(const std::array<Field, N>& fields, std::size_t total) {
    std::size_t at = 0;
    for (const Field& f : fields) {
        if (f.offset != at) return false;
        at = f.end();
    }
    return at == total;
}

// `XlTaskParam`: what a task is created from; handed to XL_CreateTask and XL_DelTempFile.
namespace param {
inline constexpr std::size_t kSize = 26564;
inline constexpr Field nReserved{0, 4};
inline constexpr Field szTaskUrl{4, 4168};  // 2084 units
inline constexpr Field szRefUrl{4172, 4168};
inline constexpr Field szCookies{8340, 8192};   // 4096 units
inline constexpr Field szFilename{16532, 520};  // 260 units
inline constexpr Field szReserved0{17052, 520};
inline constexpr Field szSavePath{17572, 520};  // 260 units
inline constexpr Field hReserved{18092, 4};
inline constexpr Field bReserved{18096, 4};
inline constexpr Field szReserved1{18100, 128};
inline constexpr Field szReserved2{18228, 128};
inline constexpr Field IsOnlyOriginal{18356, 4};
inline constexpr Field nReserved1{18360, 4};
inline constexpr Field DisableAutoRename{18364, 4};
inline constexpr Field IsResume{18368, 4};
inline constexpr Field reserved{18372, 8192};

inline constexpr std::array kFields{nReserved,  szTaskUrl,         szRefUrl,    szCookies,
                                    szFilename, szReserved0,       szSavePath,  hReserved,
                                    bReserved,  szReserved1,       szReserved2, IsOnlyOriginal,
                                    nReserved1, DisableAutoRename, IsResume,    reserved};
static_assert(packed(kFields, kSize), "XlTaskParam fields must be packed into 26564 bytes");
}  // namespace param

// `XlTaskInfo`: filled by XL_QueryTaskInfoEx. Its size is odd: `bIsOriginUsable` is one byte
// and the fields after it are not aligned.
namespace info {
inline constexpr std::size_t kSize = 1429;
inline constexpr Field stat{0, 4};
inline constexpr Field fail_code{4, 4};
inline constexpr Field szFilename{8, 520};  // 260 units
inline constexpr Field szReserved0{528, 520};
inline constexpr Field nTotalSize{1048, 8};
inline constexpr Field nTotalDownload{1056, 8};
inline constexpr Field fPercent{1064, 4};
inline constexpr Field nReserved0{1068, 4};
inline constexpr Field nSrcTotal{1072, 4};
inline constexpr Field nSrcUsing{1076, 4};
inline constexpr Field nReserved1{1080, 4};
inline constexpr Field nReserved2{1084, 4};
inline constexpr Field nReserved3{1088, 4};
inline constexpr Field nReserved4{1092, 4};
inline constexpr Field nReserved5{1096, 8};
inline constexpr Field nDonationP2P{1104, 8};
inline constexpr Field nReserved6{1112, 8};
inline constexpr Field nDonationOrgin{1120, 8};
inline constexpr Field nDonationP2S{1128, 8};
inline constexpr Field nReserved7{1136, 8};
inline constexpr Field nReserved8{1144, 8};
inline constexpr Field nSpeed{1152, 4};
inline constexpr Field nSpeedP2S{1156, 4};
inline constexpr Field nSpeedP2P{1160, 4};
inline constexpr Field bIsOriginUsable{1164, 1};
inline constexpr Field fHashPercent{1165, 4};
inline constexpr Field IsCreatingFile{1169, 4};
inline constexpr Field reserved{1173, 256};

inline constexpr std::array kFields{
    stat,       fail_code,    szFilename, szReserved0,     nTotalSize,   nTotalDownload, fPercent,
    nReserved0, nSrcTotal,    nSrcUsing,  nReserved1,      nReserved2,   nReserved3,     nReserved4,
    nReserved5, nDonationP2P, nReserved6, nDonationOrgin,  nDonationP2S, nReserved7,     nReserved8,
    nSpeed,     nSpeedP2S,    nSpeedP2P,  bIsOriginUsable, fHashPercent, IsCreatingFile, reserved};
static_assert(packed(kFields, kSize), "XlTaskInfo fields must be packed into 1429 bytes");

// Values of `stat`.
inline constexpr std::int32_t kStatFailed = 1;
inline constexpr std::int32_t kStatStopped = 2;
inline constexpr std::int32_t kStatRunning = 3;
inline constexpr std::int32_t kStatComplete = 4;
}  // namespace info

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

constexpr bool fits(ConstBytes record, Field f) { return f.end() <= record.size(); }

// Unsigned little-endian integer of the field's size (1 to 8 bytes).
inline std::uint64_t get_unsigned(ConstBytes record, Field f) {
    if (!fits(record, f) || f.size > 8) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = f.size; i-- > 0;) v = (v << 8) | record[f.offset + i];
    return v;
}

inline void put_unsigned(Bytes record, Field f, std::uint64_t v) {
    if (!fits(record, f) || f.size > 8) return;
    for (std::size_t i = 0; i < f.size; ++i) {
        record[f.offset + i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

inline std::int32_t get_i32(ConstBytes record, Field f) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_unsigned(record, f)));
}
inline void put_i32(Bytes record, Field f, std::int32_t v) {
    put_unsigned(record, f, static_cast<std::uint32_t>(v));
}
inline std::int64_t get_i64(ConstBytes record, Field f) {
    return static_cast<std::int64_t>(get_unsigned(record, f));
}
inline void put_i64(Bytes record, Field f, std::int64_t v) {
    put_unsigned(record, f, static_cast<std::uint64_t>(v));
}
inline float get_f32(ConstBytes record, Field f) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(get_unsigned(record, f)));
}
inline void put_f32(Bytes record, Field f, float v) {
    put_unsigned(record, f, std::bit_cast<std::uint32_t>(v));
}

// Writes the units followed by one zero unit from the field's start, at most the field's
// size; a text of as many units as the field holds or more is cut and has no terminator.
// The rest of the field is left as it is.
inline void put_text(Bytes record, Field f, std::u16string_view text) {
    if (!fits(record, f)) return;
    const std::size_t capacity = f.size / 2;
    std::size_t i = 0;
    for (; i < text.size() && i < capacity; ++i) {
        record[f.offset + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        record[f.offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    if (i < capacity) {
        record[f.offset + 2 * i] = 0;
        record[f.offset + 2 * i + 1] = 0;
    }
}

// The units up to the first zero unit or the end of the field.
inline std::u16string get_text(ConstBytes record, Field f) {
    std::u16string out;
    if (!fits(record, f)) return out;
    for (std::size_t i = 0; i + 1 < f.size; i += 2) {
        char16_t unit =
            static_cast<char16_t>(record[f.offset + i] | (record[f.offset + i + 1] << 8));
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

}  // namespace zemlo::xl
