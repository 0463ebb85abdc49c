// The adapter's side of the second engine's two byte records: the `XlTaskParam` it builds for
// each engine task and the `XlTaskInfo` the engine fills on each query. The byte layout is
// the packed one of platform/xldl/xl_records.h (offsets checked at compile time); texts go in
// as UTF-16LE converted from the program's UTF-8 and come out the same way.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "download/download_engine.h"
#include "platform/xldl/xl_records.h"

namespace zemlo::download {

class XlTaskParam {
  public:
    static constexpr std::size_t kSize = xl::param::kSize;

    // All bytes zero.
    XlTaskParam() = default;

    // Rebuilds the record: every byte zero, then `szTaskUrl` = url, `szRefUrl` empty,
    // `szCookies` = cookie, `szFilename` = filename, `szSavePath` = save_path,
    // `nReserved1` = 5 and `IsResume` = 1. A text longer than its field is cut to the field
    // (2084 units for the URL, 4096 for the cookie, 260 for name and folder) and then has no
    // terminator.
    void fill(const EngineTaskSpec& spec);

    const void* data() const { return bytes_.data(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

class XlTaskInfo {
  public:
    static constexpr std::size_t kSize = xl::info::kSize;

    // A new record: `stat` 2 (stopped), everything else 0.
    XlTaskInfo() { xl::put_i32(bytes_, xl::info::stat, xl::info::kStatStopped); }

    // Every byte 0 (also `stat`).
    void clear() { bytes_.fill(0); }

    void* data() { return bytes_.data(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    std::int32_t stat() const { return xl::get_i32(bytes_, xl::info::stat); }
    std::int32_t fail_code() const { return xl::get_i32(bytes_, xl::info::fail_code); }
    std::int32_t speed() const { return xl::get_i32(bytes_, xl::info::nSpeed); }
    float fraction() const { return xl::get_f32(bytes_, xl::info::fPercent); }
    // `fPercent` × 100 truncated toward zero (0.999 gives 99, 1.0 gives 100).
    int percent() const;
    // `szFilename` up to its first zero unit, as UTF-8.
    std::string filename() const;

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// `fraction` × 100 (a 32-bit float product) truncated toward zero and held to 0 .. 100; a
// value that is not a number gives 0.
int percent_of(float fraction);

}  // namespace zemlo::download
