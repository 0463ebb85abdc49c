#include "platform/os/text_codec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace zemlo::os {
namespace {

// One iconv descriptor per thread and direction: opening one costs more than most
// conversions, and a descriptor must not be shared between threads.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; `skip` tells how many input bytes one undecodable character spans.
    template <typename SkipFn>
    std::string run(std::string_view in, SkipFn skip, std::string_view replacement = "?") {
        std::string out;
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(replacement);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        size_t used = 0;
        while (src_left > 0) {
            char* dst = out.data() + used;
            size_t dst_left = out.size() - used;
            size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ (cannot be held or is malformed) or EINVAL (cut at the end): one "?".
            size_t n = skip(std::string_view(src, src_left));
            if (n == 0 || n > src_left) n = src_left;
            src += n;
            src_left -= n;
            if (used + replacement.size() > out.size()) out.resize(out.size() * 2 + 16);
            std::memcpy(out.data() + used, replacement.data(), replacement.size());
            used += replacement.size();
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        // Flush any shift state.
        for (;;) {
            char* dst = out.data() + used;
            size_t dst_left = out.size() - used;
            size_t rc = iconv(cd_, nullptr, nullptr, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

size_t one_byte(std::string_view) { return 1; }

size_t utf16_unit_pair(std::string_view) { return 2; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t n = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 1;
    for (size_t i = 1; i < n; ++i) {
        if (i == s.size()) return i;  // cut at the end of the text
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
    }
    return n;
}

std::string utf8_to_gb18030(std::string_view utf8) {
    thread_local Converter conv("GB18030", "UTF-8");
    return conv.run(utf8, utf8_sequence_length);
}

std::string gb18030_to_utf8(std::string_view gb18030) {
    thread_local Converter conv("UTF-8", "GB18030");
    // A lead byte whose trail bytes form no character: skip only the lead byte, so an ASCII
    // character after it survives.
    return conv.run(gb18030, one_byte);
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    thread_local Converter conv("UTF-16LE", "UTF-8");
    const std::string bytes = conv.run(utf8, utf8_sequence_length, std::string_view("?\0", 2));
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    thread_local Converter conv("UTF-8", "UTF-16LE");
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    for (char16_t c : utf16) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return conv.run(bytes, utf16_unit_pair);
}

std::size_t gb18030_prefix_length(std::string_view gb18030, std::size_t max_bytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(gb18030[at]); };
    const auto is_lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto is_digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    std::size_t i = 0;
    while (i < gb18030.size()) {
        // A 4-byte character is lead, digit, lead, digit; a 2-byte one is lead, other byte.
        std::size_t n = 1;
        if (is_lead(byte(i)) && i + 1 < gb18030.size()) {
            n = (is_digit(byte(i + 1)) && i + 3 < gb18030.size() && is_lead(byte(i + 2)) &&
                 is_digit(byte(i + 3)))
                    ? 4
                    : 2;
        }
        if (i + n > max_bytes) break;
        i += n;
    }
    return i;
}

}  // namespace zemlo::os
