/*
 * Turns directive text into prefix rules plus one fallback level, then decides for each record
 * whether its level passes. Levels are compared as numbers: a larger one is more verbose, and 0
 * keeps nothing. `from_env` hands the variable's text to `parse` and takes the default filter when
 * that yields none. Either way the constructor sorts the rules into the order that `enabled`
 * depends on.
 */
#include "logging/filter.hpp"

#include <algorithm>

#include "core/env_settings.hpp"

namespace kestrune::logging {
namespace {

constexpr int kOff = 0;

int as_int(Level level) { return static_cast<int>(level); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Target names: module paths of identifier characters and "::" separators.
bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.';
    });
}

}  // namespace

std::optional<int> parse_level_filter(std::string_view text) {
    // These numbers are compared with `as_int(level)` in `enabled`, so they must stay in step with
    // the values of `Level`.
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"off", kOff}, {"error", 1}, {"warn", 2}, {"warning", 2}, {"info", 3}, {"debug", 4}, {"trace", 5},
        {"0", kOff},   {"1", 1},     {"2", 2},    {"3", 3},       {"4", 4},    {"5", 5},
    };
    for (const auto& [name, level] : kNames) {
        if (equals_ignoring_case(text, name)) return level;
    }
    return std::nullopt;
}

Filter::Filter(std::vector<Rule> rules, int fallback) : rules_(std::move(rules)), fallback_(fallback), max_level_(fallback) {
    // Longest first lets `enabled` stop at its first match. Given
    // "kestrune=info,kestrune::db=debug", the target "kestrune::db::pool" meets the debug rule
    // before the info one.
    std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) { return a.prefix.size() > b.prefix.size(); });
    // Upper bound over the fallback and the rules: fallback 1 with rules at 3 and 4 gives 4.
    for (const auto& rule : rules_) max_level_ = std::max(max_level_, rule.max_level);
}

Filter Filter::default_filter() {
    return Filter({{"kestrune", as_int(Level::Info)}, {std::string(kHttpMiddlewareTarget), as_int(Level::Info)}},
                  as_int(Level::Warn));
}

std::optional<Filter> Filter::parse(std::string_view directives) {
    std::vector<Rule> rules;
    int fallback = as_int(Level::Error);
    std::size_t start = 0;
    // `<=` admits one last empty piece after a trailing comma. For "warn," `start` becomes 5,
    // equal to the size; that piece is skipped and `start` moves to 6, which ends the loop.
    while (start <= directives.size()) {
        std::size_t comma = directives.find(',', start);
        if (comma == std::string_view::npos) comma = directives.size();
        std::string_view directive = trim(directives.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;
        std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            auto level = parse_level_filter(directive);
            if (!level) return std::nullopt;
            // The last bare level wins, wherever it stands among the directives.
            fallback = *level;
            continue;
        }
        std::string_view target = trim(directive.substr(0, equals));
        // The split is at the first "=", so a second one lands in the level text and makes the
        // whole parse fail.
        auto level = parse_level_filter(trim(directive.substr(equals + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        // A later directive for the same target replaces the earlier one.
        std::erase_if(rules, [&](const Rule& r) { return r.prefix == target; });
        rules.push_back(Rule{std::string(target), *level});
    }
    return Filter(std::move(rules), fallback);
}

Filter Filter::from_env() {
    if (auto text = core::env_text(kFilterVariable)) {
        if (auto parsed = parse(*text)) return std::move(*parsed);
    }
    return default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
    int wanted = as_int(level);
    // Refuses without comparing any prefix when neither a rule nor the fallback could let this
    // level through.
    if (wanted > max_level_) return false;
    for (const auto& rule : rules_) {
        // The first match decides even when it refuses: a longer "off" rule is not overruled by a
        // shorter rule or the fallback.
        if (target.starts_with(rule.prefix)) return wanted <= rule.max_level;
    }
    return wanted <= fallback_;
}

}  // namespace kestrune::logging
