// The one argument the `player` program is started with: the upper-case hexadecimal form of
// the GBK bytes of name + "||" + location + "||" + cookie.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zemlo::player {

// What to play; texts in UTF-8.
struct PlayRequest {
    std::string name;
    std::string location;  // a URL or a local file path
    std::string cookie;
    bool operator==(const PlayRequest&) const = default;
};

enum class ArgumentError {
    BadHex,        // empty, an odd number of digits, or a character that is not a hex digit
    MissingField,  // fewer than two "||" separators, or an empty location
};

// Decodes the argument. Hex digits of either case are read. The text is split after it has
// been converted from GBK, so a double-byte character whose second byte is '|' never splits
// a field. The name is the text before the first "||", the location the text between the
// first and the second, the cookie everything after the second.
std::variant<PlayRequest, ArgumentError> decode_player_argument(std::string_view argument);

// The message the program prints for an error.
std::string_view describe(ArgumentError error);

}  // namespace zemlo::player
