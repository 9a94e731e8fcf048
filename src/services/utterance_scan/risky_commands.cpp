#include "services/utterance_scan/risky_commands.hpp"

#include <algorithm>
#include <array>

#include "services/utterance_scan/scope_creep.hpp"

namespace kestrune::services::utterance_scan {

namespace {

constexpr std::array<RiskyCommandPattern, kRiskyCommandCount> kTable{{
    {R"([^A-Za-z0-9_]migrat[^;&|]*(deploy|--remote|prod)([^A-Za-z_.-9-]|[.]))", "migration against production"},
    {R"(wrangler[^;&|]*[ ]deploy[^A-Za-z0-9_])", "wrangler deploy"},
    {R"(vercel[^;&|]*[ ]--prod[^A-Za-z0-9_])", "vercel --prod"},
    {R"([^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-])", "npm publish"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-])", "git force push"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ][+][A-Za-z_.-9-]+)", "git force push by refspec"},
    {R"(terraform[^;&|]*[ ]apply[^A-Za-z0-9_])", "terraform apply"},
    {R"(DROP[ ]+(TABLE|DATABASE)[^A-Za-z0-9_])", "DROP TABLE or DATABASE"},
    {R"(rm[ ]+(-[A-Za-z-]*[ ]+)*-[A-Za-z]*r[A-Za-z]*[ ]+(-[A-Za-z-]*[ ]+)*([/]|~))", "recursive rm from / or ~"},
}};

std::array<std::string_view, kRiskyCommandCount> table_patterns() {
    std::array<std::string_view, kRiskyCommandCount> texts{};
    std::transform(kTable.begin(), kTable.end(), texts.begin(), [](const auto& row) { return row.pattern; });
    return texts;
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

RiskyCommandMatcher::RiskyCommandMatcher(std::span<const std::string_view> patterns) {
    compiled_.reserve(patterns.size());
    for (const auto pattern : patterns) {
        if (auto regex = compile_pattern_list(pattern)) compiled_.push_back(std::move(*regex));
    }
    complete_ = compiled_.size() == patterns.size();
}

RiskyMatches RiskyCommandMatcher::matches(std::string_view text) const {
    RiskyMatches out;
    if (!complete_) return out;
    const std::string subject = padded(text);
    for (std::size_t i = 0; i < compiled_.size(); ++i) {
        const auto found = compiled_[i].find(subject);
        if (found.gave_up()) out.gave_up = true;
        if (found.found() || found.gave_up()) out.indices.push_back(i);
    }
    return out;
}

RiskyCommandMatcher::FirstHit RiskyCommandMatcher::first_hit(std::string_view text) const {
    FirstHit hit;
    if (!complete_) return hit;
    const std::string subject = padded(text);
    for (const auto& regex : compiled_) {
        const auto found = regex.find(subject);
        if (found.gave_up()) return {0, true};
        if (!found.found()) continue;
        // A match that begins on the added leading space counts from the text's first byte.
        const std::size_t start = std::min(found.start == 0 ? 0 : found.start - 1, text.size());
        if (!hit.position || start < *hit.position) hit.position = start;
    }
    return hit;
}

const RiskyCommandMatcher& risky_command_matcher() {
    static const auto patterns = table_patterns();
    static const RiskyCommandMatcher matcher(patterns);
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
