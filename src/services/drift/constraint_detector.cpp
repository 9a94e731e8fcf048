#include "services/drift/constraint_detector.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/drift/constraint_pattern.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kNoPattern = "no `pattern` — not machine-enforceable";
constexpr std::string_view kUnnamed = "(unnamed constraint)";
// Said of a pattern the linear-time matcher could not settle on some line.
constexpr std::string_view kTooComplex = "pattern too complex to evaluate";
// Matcher work one constraint may spend in a check beyond each line's free share, a fraction of a
// second for most patterns and about a second for the costliest per unit:
// ordinary patterns never draw on it, whatever the size of the check, while one that keeps hundreds
// of states alive on a long run of text is given up on instead of holding the check for minutes.
constexpr std::uint64_t kConstraintWorkUnits = 600'000'000;

// The usable `pattern` of a constraint: a non-empty string, taken as written.
std::optional<std::string_view> pattern_of(const nlohmann::json& constraint) {
    if (!constraint.is_object()) return std::nullopt;
    const auto it = constraint.find("pattern");
    if (it == constraint.end() || !it->is_string()) return std::nullopt;
    const auto& pattern = it->get_ref<const std::string&>();
    if (pattern.empty()) return std::nullopt;
    return std::string_view(pattern);
}

std::string name_of(const nlohmann::json& constraint) {
    const auto it = constraint.find("constraint");
    if (it == constraint.end() || !it->is_string()) return std::string(kUnnamed);
    return it->get<std::string>();
}

DriftSeverity severity_of(const nlohmann::json& constraint) {
    const auto it = constraint.find("severity");
    if (it != constraint.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (text == "high") return DriftSeverity::High;
        if (text == "low") return DriftSeverity::Low;
    }
    return DriftSeverity::Medium;
}

// Calls `line(number, text)` for each line: a line ends at LF, with a CR right before it dropped
// (a lone CR stays); a last line without LF counts, an empty text has none. Stops early when
// `line` returns false.
template <typename Visit>
bool for_each_line(std::string_view text, Visit&& line) {
    std::uint64_t number = 0;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view body = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && body.ends_with('\r')) body.remove_suffix(1);
        if (!line(++number, body)) return false;
    }
    return true;
}

void add_malformed(DetectorOutcome& outcome, const std::string& spec_ref, std::string_view pattern,
                   std::string_view error) {
    outcome.diagnostics.push_back(
        {"constraint", fmt::format("malformed regex pattern {}: {}", pattern, error), spec_ref});
    outcome.unenforceable.push_back({spec_ref, fmt::format("malformed regex pattern: {}", error), DriftKind::Constraint});
}

}  // namespace

DetectorOutcome detect_constraint_drift(const nlohmann::json& constraints, std::span<const PathText> files) {
    DetectorOutcome outcome;
    if (!constraints.is_array()) return outcome;
    outcome.total = constraints.size();

    // The matcher reads UTF-8 only; a file that is not is searched in its lossy form (an ill-formed
    // byte is never part of a line feed, so line numbers stay those of the bytes).
    std::vector<std::optional<std::string>> lossy(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (!util::text::is_valid_utf8(files[f].second)) lossy[f] = util::text::to_utf8_lossy(files[f].second);
    }

    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const auto& constraint = constraints[i];
        const std::string spec_ref = fmt::format("constraints[{}]", i);
        const auto pattern = pattern_of(constraint);
        if (!pattern) {
            outcome.unenforceable.push_back({spec_ref, std::string(kNoPattern), DriftKind::Constraint});
            continue;
        }
        auto regex = compile_constraint_pattern(*pattern);
        if (!regex) {
            add_malformed(outcome, spec_ref, *pattern, regex.error().to_string());
            continue;
        }
        const std::string name = name_of(constraint);
        const DriftSeverity severity = severity_of(constraint);

        // Held apart until every line is settled: a pattern the matcher gives up on anywhere is
        // reported as malformed and keeps no entry at all.
        std::vector<DriftEntry> found;
        util::SearchBudget budget(kConstraintWorkUnits);
        bool gave_up = false;
        for (std::size_t f = 0; f < files.size() && !gave_up; ++f) {
            const auto& path = files[f].first;
            const std::string_view text = lossy[f] ? std::string_view(*lossy[f]) : std::string_view(files[f].second);
            for_each_line(text, [&](std::uint64_t number, std::string_view line) {
                switch (regex->search(line, budget)) {
                    case util::SearchStatus::NotFound: return true;
                    case util::SearchStatus::GaveUp: gave_up = true; return false;
                    case util::SearchStatus::Found: break;
                }
                found.push_back(DriftEntry{.kind = DriftKind::Constraint,
                                           .severity = severity,
                                           .summary = fmt::format("{}: matched in {}:{}", name, path, number),
                                           .evidence = {FileLineEvidence{path, number}},
                                           .spec_ref = spec_ref});
                return true;
            });
        }
        if (gave_up) {
            add_malformed(outcome, spec_ref, *pattern, kTooComplex);
            continue;
        }
        outcome.entries.insert(outcome.entries.end(), std::make_move_iterator(found.begin()),
                               std::make_move_iterator(found.end()));
    }
    return outcome;
}

}  // namespace kestrune::services::drift
