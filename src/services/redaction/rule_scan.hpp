// The engine under secret redaction and upload scrubbing: compiled rule tables and one pass of a
// table over a text.
//
// A rule is one or more scans, each a regular expression with capture groups; in every match the
// first listed group that took part is the value, and an accepted value's span (only that span)
// becomes the rule's marker. Each scan sees what the scans before it left, markers included.
// A scan that gives up (a match limit, a stack limit) never passes as "no match": the whole text
// becomes the "unscanned" marker and no later rule runs.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/redaction/redaction_outcome.hpp"
#include "util/regex.hpp"

namespace kestrune::services::redaction {

// One scan of a rule as written in a table. `pattern` defines the matches; `scan_pattern`, when
// not empty, is the form that runs instead: the same matches, written with possessive repeats
// and skip verbs so that no start position rescans text that an earlier start has already ruled
// out (a test holds the two to the same matches).
struct RuleScanSpec {
    std::string_view pattern;
    std::string_view scan_pattern;
    std::span<const int> groups;
};

// Start positions that a match may have: `first` to `last`, both included.
struct StartWindow {
    std::size_t first = 0;
    std::size_t last = 0;
};

// A rule's pre-check: a cheap pass over a text that lists, in order of `first`, windows that hold
// every position where a match of one of the rule's scans could start, so that the costly search
// runs only there. It may list more than that (a wider window, a window without a match) but never
// leaves out the start of a match: a test holds every pre-check to the matches of its rule's
// patterns.
using FindStarts = void (*)(std::string_view text, std::vector<StartWindow>& windows);

// A further test of a value a scan found: `value` is its span of `text`, which the test may read
// around it (what the value stands after and before). True when it is replaced.
using ValueTest = bool (*)(std::string_view text, util::RegexSpan value);

// A rule as written in a table: its name (written into the marker), its scans, an optional
// further test a value must pass to be replaced, and an optional pre-check (without one the
// scans search the whole text).
struct RuleSpec {
    std::string_view name;
    std::span<const RuleScanSpec> scans;
    ValueTest accepts = nullptr;
    FindStarts find_starts = nullptr;
};

struct CompiledScan {
    util::Regex regex;
    std::span<const int> groups;
};

struct CompiledRule {
    std::string_view name;
    std::vector<CompiledScan> scans;
    ValueTest accepts = nullptr;
    FindStarts find_starts = nullptr;
    // Set by the first text this rule gives up on, so that its warning is logged once.
    std::unique_ptr<std::atomic<bool>> gave_up_before = std::make_unique<std::atomic<bool>>(false);
};

// Where and how a table reports: the log target, the compile-failure and give-up messages.
struct RuleTableLog {
    std::string_view target;
    std::string_view compile_failed;
    std::string_view gave_up;
};

// Compiles the table in order. A rule any of whose scans fails to compile is dropped with a
// warning naming it in the field `rule`; the others keep their order.
std::vector<CompiledRule> compile_rule_table(std::span<const RuleSpec> table, const RuleTableLog& log);

// The matches of one scan of a rule over a valid UTF-8 text, left to right, searched only inside
// the windows of the rule's pre-check, which it lists into `windows` (the caller's storage, so
// that it can be reused). Borrows all four.
class RuleMatches {
public:
    RuleMatches(const CompiledRule& rule, const CompiledScan& scan, std::string_view text,
                std::vector<StartWindow>& windows);

    util::SearchStatus next();
    std::optional<util::RegexSpan> group(std::size_t n) const { return matches_.group(n); }

private:
    util::RegexMatches matches_;
    bool windowed_ = false;
    std::vector<StartWindow>& windows_;
    std::size_t window_ = 0;
    // Every start before this has been searched.
    std::size_t searched_until_ = 0;
};

// A stretch of a scan's input that became one marker: byte offsets into the input (into its lossy
// reading when the input was not UTF-8), and the rule whose marker it is.
struct ReplacedSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view rule;
};

// One text on its way through one or more tables. Text that is not UTF-8 is first read lossily
// (each ill-formed sequence becomes U+FFFD), since no pattern can be run over it.
class RuleScan {
public:
    explicit RuleScan(std::string_view input);
    ~RuleScan();
    RuleScan(const RuleScan&) = delete;
    RuleScan& operator=(const RuleScan&) = delete;

    void run(const std::vector<CompiledRule>& rules, const RuleTableLog& log);
    // Keeps, from now on, which stretch of the input each marker of the text stands for. A value
    // that takes in an earlier marker stands for that marker's stretch too.
    void record_spans() { recording_ = true; }
    // In input order; empty unless recorded.
    std::vector<ReplacedSpan> spans() const;
    RedactionOutcome finish() &&;

private:
    std::string_view current() const { return owned_ ? std::string_view(text_) : input_; }
    // After one scan replaced `values` (of the text before it) by `marker_bytes` each.
    void track(const std::vector<util::RegexSpan>& values, std::size_t marker_bytes, std::string_view rule);
    // True when the rule gave up on the text.
    bool run_rule(const CompiledRule& rule);
    // Replaces values of one scan; the number replaced, or none when the scan gave up.
    std::optional<std::size_t> run_scan(const CompiledRule& rule, const CompiledScan& scan);

    std::string_view input_;
    bool owned_ = false;
    bool unscanned_ = false;
    // The working memory: the text as rewritten so far, the buffer the next rewrite goes to, the
    // values one scan replaces and its pre-check's windows. Taken from the thread at the start
    // and handed back at the end (see rule_scan.cpp).
    std::string text_;
    std::string spare_;
    std::vector<util::RegexSpan> values_;
    std::vector<StartWindow> windows_;
    std::size_t longest_written_ = 0;
    Redactions redactions_;
    // While recording: each marker of the current text (`at`) and the input stretch it stands for.
    struct Region {
        util::RegexSpan at;
        ReplacedSpan input;
    };
    bool recording_ = false;
    std::size_t input_bytes_ = 0;
    std::vector<Region> regions_;
};

}  // namespace kestrune::services::redaction
