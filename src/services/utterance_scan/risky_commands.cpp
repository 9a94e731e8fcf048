#include "services/utterance_scan/risky_commands.hpp"

#include <algorithm>
#include <array>

#include "services/utterance_scan/scope_creep.hpp"
#include "util/regex_linear.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

constexpr std::array<RiskyCommandPattern, kRiskyCommandCount> kTable{{
    {R"([^A-Za-z0-9_]migrat[^;&|]*(deploy|--remote|prod)([^A-Za-z_.-9-]|[.]))", "migration against production", "migrat"},
    {R"(wrangler[^;&|]*[ ]deploy[^A-Za-z0-9_])", "wrangler deploy", "wrangler"},
    {R"(vercel[^;&|]*[ ]--prod[^A-Za-z0-9_])", "vercel --prod", "vercel"},
    {R"([^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-])", "npm publish", "publish"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-])", "git force push", "push"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ][+][A-Za-z_.-9-]+)", "git force push by refspec", "push"},
    {R"(terraform[^;&|]*[ ]apply[^A-Za-z0-9_])", "terraform apply", "terraform"},
    {R"(DROP[ ]+(TABLE|DATABASE)[^A-Za-z0-9_])", "DROP TABLE or DATABASE", "drop"},
    {R"(rm[ ]+(-[A-Za-z-]*[ ]+)*-[A-Za-z]*r[A-Za-z]*[ ]+(-[A-Za-z-]*[ ]+)*([/]|~))", "recursive rm from / or ~", "rm"},
}};

template <typename Field>
std::array<std::string_view, kRiskyCommandCount> table_column(Field field) {
    std::array<std::string_view, kRiskyCommandCount> texts{};
    std::transform(kTable.begin(), kTable.end(), texts.begin(), [&](const auto& row) { return row.*field; });
    return texts;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string padded(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += ' ';
    out += text;
    out += ' ';
    return out;
}

}  // namespace

std::span<const RiskyCommandPattern, kRiskyCommandCount> risky_command_table() { return kTable; }

bool RiskyMatches::contains(std::size_t index) const {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

RiskyCommandMatcher::RiskyCommandMatcher(std::span<const std::string_view> patterns,
                                         std::span<const std::string_view> required)
    : required_(required.begin(), required.end()) {
    rows_.reserve(patterns.size());
    for (const auto pattern : patterns) {
        auto backtracking = compile_pattern_list(pattern, kBacktrackingLimit);
        if (!backtracking) continue;
        auto linear = util::LinearRegex::compile(pattern, {.case_insensitive = true});
        rows_.push_back({std::move(*backtracking), linear ? std::optional(std::move(*linear)) : std::nullopt});
    }
    complete_ = rows_.size() == patterns.size();
}

std::vector<bool> RiskyCommandMatcher::rows_to_run(std::string_view subject) const {
    std::vector<bool> run(rows_.size(), true);
    if (required_.size() != rows_.size() || !is_ascii(subject)) return run;
    const std::string lower = util::text::to_lower_ascii(subject);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = lower.find(required_[i]) != std::string::npos;
    return run;
}

RiskyCommandMatcher::RowHit RiskyCommandMatcher::search_row(const Row& row, std::string_view subject) {
    util::RegexMatches matches(row.backtracking, subject);
    switch (matches.next()) {
    case util::SearchStatus::Found: return {RowOutcome::Found, matches.group(0)->begin};
    case util::SearchStatus::NotFound: return {RowOutcome::NotFound};
    case util::SearchStatus::GaveUp: break;
    }
    // Backtracking gave up early on purpose: the linear matcher settles whether there is a match.
    if (row.linear) {
        const auto status = row.linear->search(subject);
        if (status == util::SearchStatus::Found) return {RowOutcome::FoundSomewhere};
        if (status == util::SearchStatus::NotFound) return {RowOutcome::NotFound};
    }
    return {RowOutcome::GaveUp};
}

RiskyMatches RiskyCommandMatcher::matches(std::string_view text) const {
    RiskyMatches out;
    if (!complete_) return out;
    const std::string subject = padded(text);
    const auto run = rows_to_run(subject);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!run[i]) continue;
        const auto hit = search_row(rows_[i], subject);
        if (hit.outcome == RowOutcome::NotFound) continue;
        if (hit.outcome == RowOutcome::GaveUp) out.gave_up = true;
        out.indices.push_back(i);
    }
    return out;
}

RiskyCommandMatcher::FirstHit RiskyCommandMatcher::first_hit(std::string_view text) const {
    FirstHit first;
    if (!complete_) return first;
    const std::string subject = padded(text);
    const auto run = rows_to_run(subject);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!run[i]) continue;
        const auto hit = search_row(rows_[i], subject);
        if (hit.outcome == RowOutcome::GaveUp) return {0, true};
        if (hit.outcome == RowOutcome::NotFound) continue;
        // A match that begins on the added leading space counts from the text's first byte; one
        // whose place the linear matcher does not tell counts from there too.
        const std::size_t start = std::min(hit.start == 0 ? 0 : hit.start - 1, text.size());
        if (!first.position || start < *first.position) first.position = start;
    }
    return first;
}

const RiskyCommandMatcher& risky_command_matcher() {
    static const auto patterns = table_column(&RiskyCommandPattern::pattern);
    static const auto required = table_column(&RiskyCommandPattern::required);
    static const RiskyCommandMatcher matcher(patterns, required);
    return matcher;
}

std::string risky_pattern_script_array() {
    std::string out = "[";
    for (const auto& row : kTable) {
        if (out.size() > 1) out += ',';
        out += '/';
        out += row.pattern;
        out += "/i";
    }
    return out + "]";
}

std::string risky_label_script_array() {
    std::string out = "[";
    for (const auto& row : kTable) {
        if (out.size() > 1) out += ',';
        out += '\'';
        out += row.label;
        out += '\'';
    }
    return out + "]";
}

}  // namespace kestrune::services::utterance_scan
