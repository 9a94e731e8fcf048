#include "util/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace kestrune::util {

namespace {
// Enough for every pattern this program writes on texts of any size we read, far below what a
// catastrophic backtrack would need.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// Nested backtracking frames of the interpreter (JIT code ignores it and has its stack instead).
constexpr std::uint32_t kDepthLimit = 100'000;
// Each thread's JIT stack starts small and may grow to this; a pattern that needs more gives up
// instead of failing as "no match".
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;
constexpr std::string_view kMeta = "\\^$.|?*+()[]{}-#/";

// A JIT stack may serve one match at a time, so every thread has its own, made on first use.
// Returning null lets PCRE2 fall back to its small machine-stack area.
pcre2_jit_stack* thread_jit_stack(void*) {
    struct Holder {
        pcre2_jit_stack* stack = nullptr;
        ~Holder() { pcre2_jit_stack_free(stack); }
    };
    thread_local Holder holder;
    if (holder.stack == nullptr) holder.stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    return holder.stack;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// Length of the UTF-8 character that starts with `lead` (1 for a stray byte, so a walk always moves).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}
}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::uint32_t match_steps_per_byte = 0;
    bool bounded_starts = false;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.bounded_starts) flags |= PCRE2_USE_OFFSET_LIMIT;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                               &error_offset, nullptr);
    if (code->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return fail(AppError::invalid(
            fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), static_cast<std::size_t>(error_offset))));
    }
    // Without JIT the interpreter runs the same pattern; only slower.
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
    code->context = pcre2_match_context_create(nullptr);
    if (code->context == nullptr) return fail(AppError::internal("out of memory for a regular expression"));
    pcre2_set_match_limit(code->context, options.match_limit > 0 ? std::min(options.match_limit, kMatchLimit) : kMatchLimit);
    pcre2_set_depth_limit(code->context, kDepthLimit);
    pcre2_jit_stack_assign(code->context, &thread_jit_stack, nullptr);
    code->match_steps_per_byte = options.match_steps_per_byte;
    code->bounded_starts = options.bounded_starts;
    return Regex(std::string(pattern), std::move(code));
}

bool Regex::search(std::string_view text) const {
    // A yes/no search needs no captures: one small match block per thread, reused by every
    // pattern, keeps hot callers (path matching over whole trees) free of an allocation per call.
    // A match whose captures do not fit returns 0, which is still a match.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!data) return false;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                               code_->context);
    return rc >= 0;
}

std::pair<SearchStatus, RegexSpan> Regex::first_match(std::string_view text) const {
    // One pair is all this reads (a match with more groups answers 0, still a match); each thread
    // keeps its block, with the interpreter's frame memory, from one call to the next.
    thread_local MatchData data(pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!data) return {SearchStatus::GaveUp, {}};
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                               code_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return {SearchStatus::NotFound, {}};
    if (rc < 0) return {SearchStatus::GaveUp, {}};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    return {SearchStatus::Found, {ovector[0], ovector[1]}};
}

struct RegexMatches::State {
    State(const Regex::Code* c, std::string_view t)
        : code(c), text(t), data(pcre2_match_data_create_from_pattern(c->code, nullptr), &pcre2_match_data_free) {
        const std::uint64_t scaled = std::uint64_t{c->match_steps_per_byte} * t.size();
        // A bounded search sets its own offset limit on every step, so it needs a context of its own.
        if (scaled <= kMatchLimit && !c->bounded_starts) return;
        own_context.reset(pcre2_match_context_copy(c->context));
        if (own_context && scaled > kMatchLimit) {
            pcre2_set_match_limit(own_context.get(),
                                  static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, UINT32_MAX)));
        }
    }
    pcre2_match_context* context() const { return own_context ? own_context.get() : code->context; }
    // Searches from `start` for a match starting by `last_start` (PCRE2_UNSET: anywhere).
    SearchStatus search(PCRE2_SIZE last_start);

    const Regex::Code* code;
    std::string_view text;
    MatchData data;
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> own_context{nullptr,
                                                                                        &pcre2_match_context_free};
    std::size_t start = 0;
    bool text_checked = false;
    bool after_empty_match = false;
    bool found = false;
    std::optional<SearchStatus> finished;
};

RegexMatches::RegexMatches(const Regex& regex, std::string_view text, TextIs text_is)
    : state_(std::make_unique<State>(regex.code_.get(), text)) {
    state_->text_checked = text_is == TextIs::ValidUtf8;
    if (!state_->data || (regex.code_->bounded_starts && !state_->own_context)) state_->finished = SearchStatus::GaveUp;
}

RegexMatches::~RegexMatches() = default;

SearchStatus RegexMatches::next() {
    State& s = *state_;
    s.found = false;
    if (s.finished) return *s.finished;
    const SearchStatus status = s.search(PCRE2_UNSET);
    if (status != SearchStatus::Found) s.finished = status;
    return status;
}

SearchStatus RegexMatches::next_starting_in(std::size_t first, std::size_t last) {
    State& s = *state_;
    s.found = false;
    if (s.finished) return *s.finished;
    if (!s.code->bounded_starts) {
        s.finished = SearchStatus::GaveUp;
        return SearchStatus::GaveUp;
    }
    if (first > s.start) {
        s.start = first;
        s.after_empty_match = false;
        while (s.start < s.text.size() && is_continuation(s.text[s.start])) ++s.start;
    }
    if (s.start > last || s.start > s.text.size()) return SearchStatus::NotFound;
    const SearchStatus status = s.search(last);
    if (status == SearchStatus::GaveUp) s.finished = status;
    return status;
}

SearchStatus RegexMatches::State::search(PCRE2_SIZE last_start) {
    for (;;) {
        if (start > text.size() || (last_start != PCRE2_UNSET && start > last_start)) return SearchStatus::NotFound;
        // The whole text is checked once, on the first step; later steps would check it again from
        // their start offset, which makes a text with many matches quadratic.
        std::uint32_t options = text_checked ? PCRE2_NO_UTF_CHECK : 0;
        if (after_empty_match) options |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        if (code->bounded_starts) pcre2_set_offset_limit(own_context.get(), last_start);
        const int rc = pcre2_match(code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                                   data.get(), context());
        text_checked = true;
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!after_empty_match) return SearchStatus::NotFound;
            // Nothing non-empty at the empty match's place: go on one character later.
            after_empty_match = false;
            if (start >= text.size()) return SearchStatus::NotFound;
            start += utf8_length(static_cast<unsigned char>(text[start]));
            continue;
        }
        if (rc < 0) return SearchStatus::GaveUp;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        after_empty_match = ovector[0] == ovector[1];
        start = ovector[1];
        found = true;
        return SearchStatus::Found;
    }
}

std::optional<RegexSpan> RegexMatches::group(std::size_t n) const {
    const State& s = *state_;
    if (!s.found || n >= pcre2_get_ovector_count(s.data.get())) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data.get());
    const PCRE2_SIZE begin = ovector[2 * n];
    const PCRE2_SIZE end = ovector[2 * n + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin) return std::nullopt;
    return RegexSpan{begin, end};
}

std::string escape_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kMeta.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace kestrune::util
