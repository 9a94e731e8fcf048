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

// A rule as written in a table: its name (written into the marker), its scans, and an optional
// further test a value must pass to be replaced.
struct RuleSpec {
    std::string_view name;
    std::span<const RuleScanSpec> scans;
    bool (*accepts)(std::string_view value) = nullptr;
};

struct CompiledScan {
    util::Regex regex;
    std::span<const int> groups;
};

struct CompiledRule {
    std::string_view name;
    std::vector<CompiledScan> scans;
    bool (*accepts)(std::string_view value) = nullptr;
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

// One text on its way through one or more tables. Text that is not UTF-8 is first read lossily
// (each ill-formed sequence becomes U+FFFD), since no pattern can be run over it.
class RuleScan {
public:
    explicit RuleScan(std::string_view input);

    void run(const std::vector<CompiledRule>& rules, const RuleTableLog& log);
    RedactionOutcome finish() &&;

private:
    std::string_view current() const { return owned_ ? std::string_view(text_) : input_; }
    // True when the rule gave up on the text.
    bool run_rule(const CompiledRule& rule);
    // Replaces values of one scan; the number replaced, or none when the scan gave up.
    std::optional<std::size_t> run_scan(const CompiledRule& rule, const CompiledScan& scan);

    std::string_view input_;
    bool owned_ = false;
    bool unscanned_ = false;
    std::string text_;
    std::string spare_;
    Redactions redactions_;
};

}  // namespace kestrune::services::redaction
