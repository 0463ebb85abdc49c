// The text rules of freedesktop desktop entries and key files (mimeapps.list): the escapes
// of string values, the quoting of the Exec key's arguments, and reading one key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::os {

// One Exec argument as the Desktop Entry rules want it: an argument holding a reserved
// character (blank, quote, backslash, $, `, ;, &, |, <, >, ~, *, ?, #, parentheses) or an
// empty argument is enclosed in double quotes with ", `, $ and \ escaped by a backslash; any
// other argument is left bare, since simple openers (xdg-utils) split Exec at blanks and do
// not remove quotes. A literal "%" is written "%%" either way, so it is never a field code.
std::string quote_exec_argument(std::string_view argument);

// Splits an Exec value (after unescape_string_value) into its arguments: blanks separate
// arguments outside double quotes, a quoted argument loses its quotes and escapes, "%%" is a
// literal "%", and field codes such as "%u" are kept as written. Nullopt for an unterminated
// quote.
std::optional<std::vector<std::string>> split_exec(std::string_view exec);

// The escapes of a string value: backslash, line feed, tab, carriage return, and a leading
// blank ("\s").
std::string escape_string_value(std::string_view value);
std::string unescape_string_value(std::string_view value);

// The raw (still escaped) value of `key` in the first group named `group`, compared
// exactly; nullopt when the group or key is missing. Blanks around "=" are ignored.
std::optional<std::string> key_file_value(std::string_view text, std::string_view group,
                                          std::string_view key);

}  // namespace zemlo::os
