// An XlTaskParam record as the program fills one, for the tests that call libxldl.so directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/text_codec.h"
#include "platform/xldl/xl_records.h"

namespace zemlo::test {

// Builds an XlTaskParam record from plain UTF-8 strings: a test fills a ParamSpec, and make_param
// turns each text into UTF-16 and puts it at its field's offset in one byte buffer.
struct ParamSpec {
    std::string url;
    std::string cookie;
    std::string filename;
    std::string save_path;
    bool disable_auto_rename = false;
};

inline std::vector<std::uint8_t> make_param(const ParamSpec& spec) {
    namespace p = xl::param;
    // The record starts as zeros, so a field that is not set below reads as 0.
    std::vector<std::uint8_t> param(p::kSize, 0);
    xl::put_text(param, p::szTaskUrl, os::utf8_to_utf16(spec.url));
    xl::put_text(param, p::szRefUrl, u"");
    xl::put_text(param, p::szCookies, os::utf8_to_utf16(spec.cookie));
    xl::put_text(param, p::szFilename, os::utf8_to_utf16(spec.filename));
    xl::put_text(param, p::szSavePath, os::utf8_to_utf16(spec.save_path));
    xl::put_unsigned(param, p::nReserved1, 5);
    xl::put_unsigned(param, p::DisableAutoRename, spec.disable_auto_rename ? 1 : 0);
    xl::put_unsigned(param, p::IsResume, 1);
    return param;
}

}  // namespace zemlo::test
