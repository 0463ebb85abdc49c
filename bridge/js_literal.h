// Texts put into page scripts as JavaScript string literals, so that every value arrives
// unchanged and none can end its literal or run script.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zemlo::bridge {

// The inside of a single-quoted JavaScript literal for the UTF-8 `text`: backslash and
// apostrophe get a backslash, CR and LF become \r and \n, the line terminators U+2028 and
// U+2029 become \u2028 and \u2029, other control characters and "<" become \xNN (so a
// "</script>" in the text ends nothing). Everything else is kept as it is.
std::string js_single_quoted_inside(std::string_view text);

// `value` as a double-quoted JavaScript string literal: quote, backslash, control characters
// (\u00XX) and the line terminators (CR, LF, U+2028, U+2029) are escaped; everything else,
// "<" included, is kept.
std::string js_string_literal(std::string_view value);

// `function` + "('" + each argument's inside + "')", arguments joined with "','".
std::string js_call(std::string_view function, std::initializer_list<std::string_view> args);

// `function` + "(" + each argument as js_string_literal + ")", arguments joined with ",".
std::string js_call_double_quoted(std::string_view function,
                                  std::initializer_list<std::string_view> args);

}  // namespace zemlo::bridge
