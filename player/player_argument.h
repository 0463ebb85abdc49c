// The one argument the `player` program is started with: the upper-case hexadecimal form of
// the GB18030 bytes of name + "||" + location + "||" + cookie.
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
// been converted from GB18030, so a character whose second byte is '|' never splits a field.
//
// Splitting rule. The three fields are joined with "||" and nothing escapes a "|" inside
// them, so the rule relies on what each field holds: a location (a URL or a file path) never
// starts with "|", a cookie ("name=value; ...") neither starts with "|" nor contains "||".
//  - The name ends at the first run of two or more "|"; the last two of that run are the
//    separator, so a name may end in "|"s (but holds no "||" before its end).
//  - The cookie starts after the last run of two or more "|"; again the last two of that run
//    are the separator, so the location may contain "||" and end in "|".
// A text with a single run of "|"s has no location between them: MissingField.
std::variant<PlayRequest, ArgumentError> decode_player_argument(std::string_view argument);

// The message the program prints for an error.
std::string_view describe(ArgumentError error);

}  // namespace zemlo::player
