#include "bridge/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "platform/os/text_codec.h"
#include "platform/os/utf8_text.h"

namespace zemlo::bridge {
namespace {

// Backtracking memory the engine may use for one match attempt; a subject that needs more
// ends the run as a failure instead of growing without bound.
constexpr uint32_t kHeapLimitKib = 64 * 1024;

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

}  // namespace

bool Pattern::run_pattern(std::string_view pattern, std::string_view subject,
                          const PatternOptions& options) {
    // The engine works on characters: a byte sequence that is not UTF-8 becomes "?" first.
    subject_ = os::to_valid_utf8(subject);
    spans_.clear();
    stride_ = 0;

    std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(
        pcre2_compile_context_create(nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(
        pcre2_match_context_create(nullptr));
    if (!compile_context || !match_context) return false;
    // Line ends as the platform's text has them: CR, LF or CRLF.
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_heap_limit(match_context.get(), kHeapLimitKib);

    // ECMAScript-like: \u escapes, "$" only at the very end without multi-line, ASCII \w \d.
    uint32_t flags = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY;
    if (!options.case_sensitive) flags |= PCRE2_CASELESS;
    if (options.multi_line) flags |= PCRE2_MULTILINE;

    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                      &error_offset, compile_context.get()));
    if (!code) return false;

    // Compiled to machine code where the platform allows; a match that outgrows the compiled
    // code's stack runs again in the interpreter, under the same heap limit.
    const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack(
        jit ? pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr) : nullptr);
    if (jit_stack) pcre2_jit_stack_assign(match_context.get(), nullptr, jit_stack.get());

    uint32_t capture_count = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
    std::unique_ptr<pcre2_match_data, MatchDataFree> match_data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!match_data) return false;

    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject_.data());
    const std::size_t length = subject_.size();
    const std::size_t stride = capture_count + 1;
    std::vector<Span> found;
    std::size_t start = 0;
    uint32_t match_options = 0;
    const auto match_at = [&](std::size_t from, uint32_t extra_options) {
        const uint32_t all = extra_options | PCRE2_NO_UTF_CHECK;
        int rc =
            pcre2_match(code.get(), text, length, from, all, match_data.get(), match_context.get());
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            rc = pcre2_match(code.get(), text, length, from, all | PCRE2_NO_JIT, match_data.get(),
                             match_context.get());
        }
        return rc;
    };
    for (;;) {
        const int rc = match_at(start, match_options);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (match_options == 0) break;
            // An empty match was found at `start` and no non-empty one: move on by one
            // character (a CRLF counts as one).
            if (start >= length) break;
            if (subject_[start] == '\r' && start + 1 < length && subject_[start + 1] == '\n') {
                start += 2;
            } else {
                start += os::utf8_sequence_length(std::string_view(subject_).substr(start));
            }
            match_options = 0;
            continue;
        }
        if (rc < 0) return false;  // resource limits or an engine error: no result

        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
        for (std::size_t g = 0; g < stride; ++g) {
            Span s{kUnset, kUnset};
            if (g < static_cast<std::size_t>(rc) && ovector[2 * g] != PCRE2_UNSET) {
                s.begin = ovector[2 * g];
                s.end = ovector[2 * g + 1] < s.begin ? s.begin : ovector[2 * g + 1];
            }
            found.push_back(s);
        }
        if (!options.all_matches) break;

        match_options = 0;
        if (ovector[0] == ovector[1]) {
            if (ovector[0] >= length) break;
            match_options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
            start = ovector[1];
        } else if (ovector[1] > start) {
            start = ovector[1];
        } else {
            // A match ending before its start (\K): resume after the character it started at.
            std::size_t next = pcre2_get_startchar(match_data.get());
            if (next >= length) break;
            start = next + os::utf8_sequence_length(std::string_view(subject_).substr(next));
        }
    }
    stride_ = stride;
    spans_ = std::move(found);
    return true;
}

const Pattern::Span* Pattern::span(std::size_t match, std::size_t group) const {
    if (match == 0 || match > match_count() || group >= stride_) return nullptr;
    const Span& s = spans_[(match - 1) * stride_ + group];
    return s.begin == kUnset ? nullptr : &s;
}

std::string Pattern::match_text(std::size_t match) const {
    const Span* s = span(match, 0);
    return s ? subject_.substr(s->begin, s->end - s->begin) : std::string();
}

std::optional<std::size_t> Pattern::group_offset(std::size_t match, std::size_t group) const {
    const Span* s = span(match, group);
    if (!s) return std::nullopt;
    return s->begin;
}

std::string Pattern::group_text(std::size_t match, std::size_t group) const {
    if (group == 0) return std::string();
    const Span* s = span(match, group);
    return s ? subject_.substr(s->begin, s->end - s->begin) : std::string();
}

}  // namespace zemlo::bridge
