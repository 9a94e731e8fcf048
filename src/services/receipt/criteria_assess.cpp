/*
 * A criterion is lower-cased once and then searched for each path in three ways, from strict to
 * loose: whole path key, file name, bare stem. All three end in `contains_bounded`, which accepts
 * a hit only between word boundaries; the caller picks which characters count as part of a word.
 * The first hit on any path settles the answer.
 */
#include "services/receipt/criteria_assess.hpp"

#include <algorithm>
#include <array>

#include "services/receipt/path_rules.hpp"
#include "util/case_map.hpp"
#include "util/unicode_class.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::receipt {

namespace {

namespace text = util::text;

// Stems too common to show that a criterion speaks of one particular file.
constexpr std::array<std::string_view, 8> kCriterionStopStems = {"index", "tests", "utils", "types",
                                                                 "main",  "test",  "mod",   "lib"};

// Stems of up to three characters are refused, counted in characters rather than bytes, so "api"
// never matches and "parser" goes on. The identifier test makes '-', '.' and '/' boundaries:
// "parser" is found in "parser-based" but not in "parser_v2".
bool names_by_stem(std::string_view lowered_criterion, const std::string& stem) {
    if (text::count_chars(stem) <= 3) return false;
    if (std::find(kCriterionStopStems.begin(), kCriterionStopStems.end(), stem) != kCriterionStopStems.end()) {
        return false;
    }
    return contains_bounded(lowered_criterion, stem, is_identifier_char, false);
}

}  // namespace

bool is_path_word_char(char32_t c) { return c == '_' || c == '-' || c == '.' || c == '/' || util::is_alphanumeric(c); }

bool is_identifier_char(char32_t c) { return c == '_' || util::is_alphanumeric(c); }

bool contains_bounded(std::string_view s, std::string_view needle, bool (*is_word_char)(char32_t), bool dot_rule) {
    // An empty needle would be found at every position and the search would advance by zero, so
    // the loop would not end.
    if (needle.empty()) return false;
    for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + needle.size())) {
        const std::size_t end = at + needle.size();
        bool after = true;
        if (end < s.size()) {
            const auto next = text::char_at(s, end);
            // With the dot rule and needle "a.cpp", the texts "a.cpp." and "a.cpp. Then" match,
            // while "a.cpp.bak" does not, because a letter follows the dot.
            if (dot_rule && next.value == '.') {
                const std::size_t beyond = end + 1;
                if (beyond < s.size()) {
                    const char32_t c = text::char_at(s, beyond).value;
                    after = !(c == '_' || util::is_alphanumeric(c));
                }
            } else {
                after = !is_word_char(next.value);
            }
        }
        // The dot rule has no part in front of the needle: under the path test a preceding '.',
        // '-' or '/' blocks the hit.
        const bool before = at == 0 || !is_word_char(text::char_before_at(s, at).value);
        if (before && after) return true;
    }
    return false;
}

bool criterion_mentions_paths(const std::vector<std::string>& paths, std::string_view criterion) {
    if (paths.empty()) return false;
    const std::string lowered = util::to_lower_unicode(criterion);
    for (const auto& path : paths) {
        const std::string key = path_key(path);
        if (contains_bounded(lowered, key, is_path_word_char, true)) return true;
        if (contains_bounded(lowered, file_name_of(key), is_path_word_char, true)) return true;
        if (names_by_stem(lowered, name_stem(path))) return true;
    }
    return false;
}

}  // namespace kestrune::services::receipt
