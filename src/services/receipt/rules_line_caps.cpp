/*
 * Reads line caps out of a project's constraint texts and lists the files that exceed a cap.
 * `constraint_line_cap` goes from texts to clauses to two patterns and keeps the smallest number.
 * `files_over_cap` takes the cap and the silent-on-docs flag as arguments, so its caller joins the
 * two halves. The compiled patterns are the only shared state; an absent one yields no hits or,
 * for the docs words, silence on docs.
 */
#include "services/receipt/rules_line_caps.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "services/receipt/path_rules.hpp"
#include "util/regex.hpp"

namespace kestrune::services::receipt {

namespace {

// Each compiled once per process; a pattern that does not compile counts as absent.
std::optional<util::Regex> compile_once(std::string_view pattern) {
    auto compiled = util::Regex::compile(pattern);
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
}

// Two to five digits are captured: "under 300 lines" gives 300, while "under 5 lines" and "under
// 100000 lines" give nothing.
const std::optional<util::Regex>& line_limit_pattern() {
    static const auto pattern = compile_once(
        R"((?i)(?:under|below|less than|fewer than|at most|max(?:imum)?(?: of)?|no more than|not exceed(?:ing)?|<=?|limit(?: of)?|cap(?: of)?)\s*(\d{2,5})\s*lines?\b)");
    return pattern;
}

const std::optional<util::Regex>& line_cap_pattern() {
    static const auto pattern = compile_once(R"((?i)\b(\d{2,5})[- ]line\s+(?:cap|limit|max(?:imum)?)\b)");
    return pattern;
}

const std::optional<util::Regex>& docs_words_pattern() {
    static const auto pattern = compile_once(R"((?i)\b(?:docs?|documentation|markdown)\b)");
    return pattern;
}

void collect_group_one(const std::optional<util::Regex>& pattern, std::string_view clause,
                       std::vector<std::uint64_t>& hits) {
    if (!pattern) return;
    util::RegexMatches matches(*pattern, clause);
    // Any status but Found ends the scan and keeps the hits so far.
    while (matches.next() == util::SearchStatus::Found) {
        const auto group = matches.group(1);
        if (!group) continue;
        std::uint64_t value = 0;
        const char* first = clause.data() + group->begin;
        const char* last = clause.data() + group->end;
        const auto [end, error] = std::from_chars(first, last, value);
        // A Unicode digit outside ASCII matches the pattern but is not read as a number.
        if (error == std::errc() && end == last) hits.push_back(value);
    }
}

// Compared with the file name of a path key, so an entry has to be spelled as `path_key` writes
// it, here in lower case.
constexpr std::array<std::string_view, 5> kLockFileNames = {"uv.lock", "cargo.lock", "poetry.lock", "pnpm-lock.yaml",
                                                            "package-lock.json"};

}  // namespace

std::vector<std::string> constraint_texts(const nlohmann::json& constraints) {
    std::vector<std::string> texts;
    if (!constraints.is_array()) return texts;
    for (const auto& element : constraints) {
        if (element.is_string()) {
            texts.push_back(element.get<std::string>());
        } else if (element.is_object()) {
            const auto member = element.find("constraint");
            if (member != element.end() && member->is_string()) texts.push_back(member->get<std::string>());
        }
    }
    return texts;
}

// One phrase can hit both patterns: "max 300 line cap" yields 300 twice, which makes no difference
// to a caller that takes the minimum.
std::vector<std::uint64_t> collect_pattern_hits(std::string_view clause) {
    std::vector<std::uint64_t> hits;
    collect_group_one(line_limit_pattern(), clause, hits);
    collect_group_one(line_cap_pattern(), clause, hits);
    return hits;
}

std::optional<std::uint64_t> constraint_line_cap(const nlohmann::json& constraints) {
    std::optional<std::uint64_t> smallest;
    for (const auto& text : constraint_texts(constraints)) {
        for (const auto& clause : split_into_clauses(text)) {
            for (const std::uint64_t cap : collect_pattern_hits(clause)) {
                // Clauses stating 500 and 300 lines give 300, whichever comes first.
                if (!smallest || cap < *smallest) smallest = cap;
            }
        }
    }
    return smallest;
}

bool constraints_silent_on_docs(const nlohmann::json& constraints) {
    const auto& pattern = docs_words_pattern();
    if (!pattern) return true;
    std::string joined;
    for (const auto& text : constraint_texts(constraints)) {
        // The space keeps the words of neighbouring texts apart; "keep" and "docs" run together
        // would no longer match at a word boundary.
        if (!joined.empty()) joined.push_back(' ');
        joined.append(text);
    }
    return !pattern->search(joined);
}

bool is_docs_markdown(std::string_view path) {
    const std::string key = path_key(path);
    return key.size() >= 3 && key.ends_with(".md") && key.starts_with("docs/");
}

bool exempt_from_line_cap(std::string_view path, const std::set<std::string>& hub_keys) {
    return is_hub_path(path, hub_keys);
}

std::vector<std::string> files_over_cap(const std::vector<std::string>& files, std::uint64_t cap, bool silent_on_docs,
                                        const std::set<std::string>& hub_keys, const LineCounter& count_lines) {
    std::vector<std::string> over;
    for (const auto& file : files) {
        const std::string key = path_key(file);
        const std::string_view name = file_name_of(key);
        if (std::find(kLockFileNames.begin(), kLockFileNames.end(), name) != kLockFileNames.end()) continue;
        if (exempt_from_line_cap(file, hub_keys)) continue;
        if (silent_on_docs && is_docs_markdown(file)) continue;
        // The counter is called last, so not at all for a skipped file. With a cap of 300, a file
        // of 300 lines passes and one of 301 is over.
        const auto lines = count_lines(file);
        if (lines && *lines > cap) over.push_back(file);
    }
    return over;
}

}  // namespace kestrune::services::receipt
