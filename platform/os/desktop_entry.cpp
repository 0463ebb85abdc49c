/*
 * Handles two layers of escaping that lie on top of each other in an Exec line: the quoting of
 * arguments, and around it the escapes of string values. Reading peels them from the outside, so
 * the raw text from the key lookup is unescaped first and split afterwards; writing runs the other
 * way. The functions share no state, and a missing key or an open quote comes back as nullopt.
 */
#include "platform/os/desktop_entry.h"

#include "platform/os/ascii_text.h"

namespace zemlo::os {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    const bool quoted =
        argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quoted) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // An unquoted argument needs no backslashes, because each of these four characters is also
        // a reserved one and would have forced the quotes.
        if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

std::optional<std::vector<std::string>> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    // Separates an empty argument from none: a pair of quotes with nothing inside sets this flag
    // and yields "", while a run of blanks yields nothing.
    bool in_argument = false;
    bool in_quotes = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Tested before the quote state because the doubling applies inside and outside quotes
        // alike. A single "%" falls through and is copied.
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += '%';
            in_argument = true;
            ++i;
            continue;
        }
        if (in_quotes) {
            if (c == '"') {
                // A closing quote does not end the argument, only a blank or the end of the text
                // does: a"b c"d is the one argument ab cd.
                in_quotes = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) {
                current += exec[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (is_space_or_tab(c)) {
            if (in_argument) args.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // argument is collected.
            current.clear();
            in_argument = false;
            continue;
        }
        in_argument = true;
        if (c == '"') {
            in_quotes = true;
        } else if (c == '\\' && i + 1 < exec.size()) {
            // Outside quotes a backslash takes whatever follows literally, even a blank; as the
            // last character it stands for itself.
            current += exec[++i];
        } else {
            current += c;
        }
    }
    if (in_quotes) return std::nullopt;
    if (in_argument) args.push_back(std::move(current));
    return args;
}

std::string escape_string_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Blanks after the "=" are stripped on reading, as key_file_value does, so a
                // leading one must be written as an escape to survive.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape_string_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Both characters of an escape are consumed together, so an escaped backslash followed by
        // "n" gives a backslash and an "n", not a line feed.
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape of this level: kept for the next one
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

std::optional<std::string> key_file_value(std::string_view text, std::string_view group,
                                          std::string_view key) {
    bool in_group = false;
    bool group_seen = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = trim_blanks(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.starts_with('[')) {
            if (group_seen) return std::nullopt;  // only the first group of that name counts
            // A header without its closing bracket matches no group.
            in_group =
                line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            group_seen = in_group;
            continue;
        }
        if (!in_group || line.starts_with('#')) continue;
        // The first "=" splits the line, so the value may contain more of them. The whole left
        // side is compared, which keeps "Name[de]" apart from "Name".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != key) continue;
        return std::string(trim_blanks(line.substr(eq + 1)));
    }
    return std::nullopt;
}

}  // namespace zemlo::os
