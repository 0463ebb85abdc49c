/*
 * Edits a settings file as one stored text addressed by byte offsets, not as a parsed tree. A
 * lookup finds where a key stands, reads decode the value there, and writes splice a new line in
 * at that spot. The changing methods share one sequence: take the lock, read the whole file, edit
 * in memory, replace the file. The lock spans all of it, so two writers cannot start from the same
 * old text. Plain reads take no lock and rely on the file being swapped as a whole.
 */
#include "platform/os/ini_file.h"

#include <vector>

#include "platform/os/ascii_text.h"
#include "platform/os/atomic_file.h"
#include "platform/os/text_lines.h"
#include "platform/os/text_codec.h"

namespace zemlo::os {
namespace {

// The section name of a header line, or nullopt for any other line.
std::optional<std::string_view> section_of(std::string_view line) {
    line = trim_blanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    size_t close = line.find(']');
    // Text after the bracket is ignored and a missing bracket is tolerated: "[a] x" and "[a" both
    // name the section a.
    if (close != std::string_view::npos) line = line.substr(0, close);
    return trim_blanks(line);
}

// Where a key sits in the parsed file.
struct KeySpot {
    bool section_found = false;
    size_t section_last_line = 0;  // last non-blank line of the section (its header if none)
    std::optional<size_t> key_line;
    // A view into the text given to locate, so it must not be used once that text has been edited.
    std::string_view value;  // trimmed stored value when key_line is set
};

// Compares stored bytes, so both names must already be in GB18030. Keys above the first header
// belong to no section and are not found.
KeySpot locate(std::string_view text, const std::vector<TextLine>& lines, std::string_view section,
               std::string_view key) {
    KeySpot spot;
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        auto name = section_of(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (name && equals_caseless(*name, section)) break;
    }
    if (i == lines.size()) return spot;
    spot.section_found = true;
    spot.section_last_line = i;
    for (++i; i < lines.size(); ++i) {
        std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (section_of(line)) break;
        // Blank lines do not move the insertion point, so a new key lands right below the last
        // entry, ahead of the gap before the next section.
        if (trim_blanks(line).empty()) continue;
        spot.section_last_line = i;
        if (spot.key_line) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (equals_caseless(trim_blanks(line.substr(0, eq)), key)) {
            spot.key_line = i;
            spot.value = trim_blanks(line.substr(eq + 1));
        }
    }
    return spot;
}

std::string_view line_break_of(std::string_view text) {
    size_t nl = text.find('\n');
    // The first line break decides the style for added lines; a text without one gets a plain line
    // feed.
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
    return "\n";
}

// Applies one key write to the stored (GB18030) text.
void apply_write(std::string& text, std::string_view section, std::string_view key,
                 std::string_view value) {
    // These offsets hold only until the text changes, so each call makes one edit and the next
    // call splits the lines again.
    const std::vector<TextLine> lines = split_lines(text);
    const KeySpot spot = locate(text, lines, section, key);
    const std::string eol(line_break_of(text));
    std::string entry;
    entry.append(key).append("=").append(value);
    if (spot.key_line) {
        const TextLine& l = lines[*spot.key_line];
        // Only the part before the line break is replaced, so the line keeps the ending it had.
        text.replace(l.begin, l.end - l.begin, entry);
        return;
    }
    if (spot.section_found) {
        const TextLine& l = lines[spot.section_last_line];
        if (l.next == l.end) {  // last line of the file, without a line break
            // The old last line must be closed first, or the entry would run into it: "a=1"
            // becomes "a=1", a break, "b=2" and a break.
            text.insert(l.end, eol + entry + eol);
        } else {
            text.insert(l.next, entry + eol);
        }
        return;
    }
    if (!text.empty() && text.back() != '\n') text += eol;
    text.append("[").append(section).append("]").append(eol).append(entry).append(eol);
}

// Serves names as well as values, since a line break in either would start a new line in the file.
// Replacing single bytes after the conversion is sound because no multi-byte GB18030 character
// contains these control bytes.
std::string stored_form(std::string_view utf8) {
    std::string stored = utf8_to_gb18030(utf8);
    for (char& c : stored) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return stored;
}

// The cut comes before decoding because the limit counts GB18030 bytes, not UTF-8 ones.
std::string decoded_value(std::string_view stored) {
    return gb18030_to_utf8(
        stored.substr(0, gb18030_prefix_length(stored, IniFile::kMaxValueBytes)));
}

}  // namespace

std::string IniFile::read(std::string_view section, std::string_view key,
                          std::string_view fallback) const {
    const std::optional<std::string> text = read_whole_file(path_, links_);
    if (!text || text->empty()) return std::string(fallback);
    const std::string stored_section = utf8_to_gb18030(section);
    const std::string stored_key = utf8_to_gb18030(key);
    const KeySpot spot = locate(*text, split_lines(*text), stored_section, stored_key);
    if (!spot.key_line) return std::string(fallback);
    return decoded_value(spot.value);
}

bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
    const IniEntry entry{section, key, value};
    return write_all(std::span<const IniEntry>(&entry, 1));
}

bool IniFile::write_all(std::span<const IniEntry> entries) {
    FileLock lock(path_);
    if (!lock.held()) return false;
    std::optional<std::string> text = read_whole_file(path_, links_);
    // Nullopt ends the call before anything is replaced, while an empty text goes on and receives
    // its first section.
    if (!text) return false;
    for (const IniEntry& e : entries) {
        // Entries are applied one after another to the same text, so a section added for one is
        // found by the next, and of two entries for the same key the later value stays.
        apply_write(*text, stored_form(e.section), stored_form(e.key), stored_form(e.value));
    }
    return replace_file(path_, *text);
}

std::string IniFile::take(std::string_view section, std::string_view key) {
    FileLock lock(path_);
    if (!lock.held()) return {};
    std::optional<std::string> text = read_whole_file(path_, links_);
    if (!text || text->empty()) return {};
    const std::string stored_section = utf8_to_gb18030(section);
    const std::string stored_key = utf8_to_gb18030(key);
    const KeySpot spot = locate(*text, split_lines(*text), stored_section, stored_key);
    if (!spot.key_line || spot.value.empty()) return {};
    // Must be decoded before the edit below, because spot.value points into the text that
    // apply_write changes.
    std::string value = decoded_value(spot.value);
    apply_write(*text, stored_section, stored_key, "");
    // On failure the value is still in the file, so returning it as well would let it be taken
    // twice.
    if (!replace_file(path_, *text)) return {};
    return value;
}

bool IniFile::write_if_empty(std::string_view section, std::string_view key,
                             std::string_view value) {
    FileLock lock(path_);
    if (!lock.held()) return false;
    std::optional<std::string> text = read_whole_file(path_, links_);
    if (!text) return false;
    const std::string stored_section = stored_form(section);
    const std::string stored_key = stored_form(key);
    const KeySpot spot = locate(*text, split_lines(*text), stored_section, stored_key);
    // Tested under the lock, so of two callers racing for an empty key the second sees the first
    // one's value and gets false.
    if (spot.key_line && !spot.value.empty()) return false;
    apply_write(*text, stored_section, stored_key, stored_form(value));
    return replace_file(path_, *text);
}

}  // namespace zemlo::os
