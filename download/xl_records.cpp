/*
 * Writes a task's settings into one fixed byte record and reads the file name and progress from
 * the other.
 */
#include "download/xl_records.h"

#include "platform/os/text_codec.h"

namespace zemlo::download {

void XlTaskParam::fill(const EngineTaskSpec& spec) {
    namespace p = xl::param;
    // Removes what a longer text from an earlier fill would leave behind a shorter one.
    bytes_.fill(0);
    xl::put_text(bytes_, p::szTaskUrl, os::utf8_to_utf16(spec.url));
    xl::put_text(bytes_, p::szRefUrl, u"");
    xl::put_text(bytes_, p::szCookies, os::utf8_to_utf16(spec.cookie));
    xl::put_text(bytes_, p::szFilename, os::utf8_to_utf16(spec.filename));
    xl::put_text(bytes_, p::szSavePath, os::utf8_to_utf16(spec.save_path));
    xl::put_unsigned(bytes_, p::nReserved1, 5);
    xl::put_unsigned(bytes_, p::IsResume, 1);
}

int percent_of(float fraction) {
    float scaled = fraction * 100.0f;
    // The negated test catches NaN, for which every ordering comparison is false; casting it to
    // int would be undefined.
    if (!(scaled > 0.0f)) return 0;  // also NaN
    if (scaled >= 100.0f) return 100;
    return static_cast<int>(scaled);
}

int XlTaskInfo::percent() const { return percent_of(fraction()); }

std::string XlTaskInfo::filename() const {
    return os::utf16_to_utf8(xl::get_text(bytes_, xl::info::szFilename));
}

}  // namespace zemlo::download
