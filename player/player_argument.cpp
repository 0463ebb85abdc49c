/*
 * Turns the hexadecimal play request into its name, location and cookie, or into an error that
 * describe() words for the user. The digits are packed into bytes, the bytes are converted to
 * UTF-8, and the text is cut at its first and last separators. A step that fails returns at once,
 * so no half-filled request gets out.
 */
#include "player/player_argument.h"

#include "platform/os/ascii_text.h"
#include "platform/os/text_codec.h"

namespace zemlo::player {

std::variant<PlayRequest, ArgumentError> decode_player_argument(std::string_view argument) {
    // The even length also keeps argument[i + 1] in range in the loop below.
    if (argument.empty() || argument.size() % 2 != 0) return ArgumentError::BadHex;
    std::string stored;
    stored.reserve(argument.size() / 2);
    for (std::size_t i = 0; i < argument.size(); i += 2) {
        const int high = os::hex_digit_value(argument[i]);
        const int low = os::hex_digit_value(argument[i + 1]);
        if (high < 0 || low < 0) return ArgumentError::BadHex;
        stored.push_back(static_cast<char>(high << 4 | low));
    }
    const std::string text = os::gb18030_to_utf8(stored);
    // The first run of two or more "|": the name ends two before the run's end.
    const std::size_t first_run = text.find("||");
    if (first_run == std::string::npos) return ArgumentError::MissingField;
    const std::size_t location_begin = text.find_first_not_of('|', first_run);
    if (location_begin == std::string::npos) return ArgumentError::MissingField;
    // The last run of two or more "|": the cookie starts at the run's end.
    const std::size_t last_run_end = text.rfind("||") + 2;
    if (last_run_end <= location_begin) return ArgumentError::MissingField;  // one run only
    const std::size_t location_end = last_run_end - 2;
    // For "a|||b||c" the first run is at 1 and location_begin is 4, so the name is the 2 bytes
    // "a|"; the last "||" is at 5, which leaves "b" as the location and "c" as the cookie.
    PlayRequest request{text.substr(0, location_begin - 2),
                        text.substr(location_begin, location_end - location_begin),
                        text.substr(last_run_end)};
    if (request.location.empty()) return ArgumentError::MissingField;
    return request;
}

std::string_view describe(ArgumentError error) {
    switch (error) {
        case ArgumentError::BadHex:
            return "player: the argument is not a hexadecimal text";
        case ArgumentError::MissingField:
            return "player: the argument lacks a field (name||location||cookie)";
    }
    return "player: bad argument";
}

}  // namespace zemlo::player
