// What the clipboard watcher does with a copied text: a text seen at the previous change is
// ignored, and a new one offers the magnet link or info hash it holds.
//
// Thread: UI thread only (the clipboard's change signal arrives there).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::magnet {

// The link a text offers, by two patterns in this order (letters in any case, "^" and "$"
// at every line):
//   1. "magnet:?xt=urn:btih:" and letters and digits: the first match, parameters after the
//      hash left out;
//   2. 40 letters and digits at the end of a line, optionally followed by "." and a suffix
//      (a file extension): the 40 characters of the first match.
// Nullopt when neither matches, and for a text longer than kMaxLinkText bytes.
std::optional<std::string> magnet_link_in(std::string_view text);

class ClipboardRule {
  public:
    // Texts longer than this (in UTF-8 bytes) are no link anyone copies: they are not
    // matched, so a huge copied text costs the UI thread no pattern run over it.
    static constexpr std::size_t kMaxLinkText = 64 * 1024;

    // The link to offer for the clipboard's new `text` (empty when it holds no text);
    // nullopt when the text equals the previous one exactly, or offers nothing. Every text
    // becomes the previous one, so a repeat stays ignored even after the window was closed.
    std::optional<std::string> on_change(std::string_view text);

    // The clipboard's new text is longer than kMaxLinkText bytes: it offers nothing and
    // becomes the previous one, without being looked at (the caller may know the length
    // before it converts the text).
    void on_long_change();

  private:
    std::string last_text_;   // empty at start; empty after a long text
    bool last_long_ = false;  // the previous text was longer than kMaxLinkText
};

}  // namespace zemlo::magnet
