#include "bridge/js_literal.h"

#include <cstdio>

namespace zemlo::bridge {

namespace {

// Appends `text` escaped for a JavaScript literal delimited by `quote`. In a page-safe literal
// "<" is escaped too and control characters become \xNN; otherwise they become \u00XX.
void append_escaped(std::string& out, std::string_view text, char quote, bool page_safe) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
            continue;
        }
        if (c == '\r' || c == '\n') {
            out += c == '\r' ? "\\r" : "\\n";
            continue;
        }
        if (byte < 0x20 || byte == 0x7F || (page_safe && c == '<')) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, page_safe ? "\\x%02x" : "\\u%04x", byte);
            out += escaped;
            continue;
        }
        // U+2028 and U+2029 end a line in JavaScript source: E2 80 A8 and E2 80 A9 in UTF-8.
        if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out += c;
    }
}

}  // namespace

std::string js_single_quoted_inside(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_escaped(out, text, '\'', true);
    return out;
}

std::string js_string_literal(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    append_escaped(out, value, '"', false);
    out += '"';
    return out;
}

namespace {

// `function` + "(" + each argument as `literal` makes it, joined with "," + ")".
template <typename Literal>
std::string call_with(std::string_view function, std::initializer_list<std::string_view> args,
                      Literal literal) {
    std::string script(function);
    script += '(';
    bool first = true;
    for (std::string_view arg : args) {
        if (!first) script += ',';
        first = false;
        script += literal(arg);
    }
    script += ')';
    return script;
}

}  // namespace

std::string js_call(std::string_view function, std::initializer_list<std::string_view> args) {
    return call_with(function, args, [](std::string_view arg) {
        return '\'' + js_single_quoted_inside(arg) + '\'';
    });
}

std::string js_call_double_quoted(std::string_view function,
                                  std::initializer_list<std::string_view> args) {
    return call_with(function, args, js_string_literal);
}

}  // namespace zemlo::bridge
