// Splitting a text file into lines for the line-preserving editors (the INI layer,
// mimeapps.list): each line's text without its line break, and where the next line starts,
// so an edit replaces one line and keeps every other byte.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zemlo::os {

struct TextLine {
    std::size_t begin;  // first byte of the line
    std::size_t end;    // end of its text, before "\n" or "\r\n"
    std::size_t next;   // where the next line starts (the text's size after the last line)
};

inline std::vector<TextLine> split_lines(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::size_t content_end = (end > pos && text[end - 1] == '\r') ? end - 1 : end;
        lines.push_back({pos, content_end, next});
        pos = next;
    }
    return lines;
}

}  // namespace zemlo::os
