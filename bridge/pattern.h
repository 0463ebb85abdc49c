// The pattern object: runs a regular expression over a text and hands out the matches and
// their groups. Backed by PCRE2 with ECMAScript-like options.
//
// Thread: an object belongs to the thread that uses it; separate objects are independent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::bridge {

struct PatternOptions {
    // Letters match regardless of case unless set.
    bool case_sensitive = false;
    // "^" and "$" also match at the start and end of every line (after and before CR, LF or
    // CRLF).
    bool multi_line = true;
    // Every match is collected, not only the first.
    bool all_matches = true;
};

class Pattern {
  public:
    // Runs `pattern` over `subject` and keeps the matches, replacing those of an earlier run.
    // True when a match collection was produced, also when it is empty. A pattern the engine
    // rejects, or a run the engine gives up on (its backtracking limits), gives false and no
    // matches.
    //
    // Subjects are UTF-8 text; a byte sequence that is not valid UTF-8 is read, and handed
    // out, as "?". "." matches any character except CR and LF.
    bool run_pattern(std::string_view pattern, std::string_view subject,
                     const PatternOptions& options = {});

    // Number of matches of the last run.
    std::size_t match_count() const { return stride_ == 0 ? 0 : spans_.size() / stride_; }

    // The text of match `match` (from 1); empty when there is no such match.
    std::string match_text(std::size_t match) const;

    // The text of group `group` (from 1) of match `match` (from 1); empty when there is no
    // such match or group, or when the group took no part in the match.
    std::string group_text(std::size_t match, std::size_t group) const;

    // Where group `group` (0: the whole match) of match `match` begins, as a byte offset into
    // the subject as matched (valid UTF-8); nullopt as for group_text.
    std::optional<std::size_t> group_offset(std::size_t match, std::size_t group) const;

  private:
    // Offsets into `subject_`; a group that took no part has `begin` == kUnset.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

    const Span* span(std::size_t match, std::size_t group) const;

    std::string subject_;
    // Spans per match (the whole match, then each group), all matches in one flat array.
    std::size_t stride_ = 0;
    std::vector<Span> spans_;
};

}  // namespace zemlo::bridge
