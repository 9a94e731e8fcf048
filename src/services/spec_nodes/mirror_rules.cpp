/*
 * Turns specification text into constraint entries, node names and file globs, with no database
 * access and no shared state. The sync splits the constraints text first, then hands each trimmed
 * entry to the naming and glob functions. Glob inference lower-cases its text once and searches it
 * for lower-case parts, so a new search word has to be written in lower case.
 */
#include "services/spec_nodes/mirror_rules.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/spec_nodes/mirror_names.hpp"
#include "util/case_map.hpp"
#include "util/fnv1a.hpp"
#include "util/text.hpp"

namespace kestrune::services::spec_nodes {

namespace {

constexpr std::size_t kNameTailChars = 48;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first `max_chars` characters, with no ellipsis.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    // Steps over whole decoded characters, so the cut never falls inside a multi-byte one; shorter
    // text comes back whole.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) pos += util::text::decode_at(text, pos).length;
    return text.substr(0, pos);
}

void push_trimmed(std::vector<std::string>& out, std::string_view text) {
    const auto trimmed = util::text::trim_unicode(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
}

}  // namespace

std::vector<std::string> parse_constraints(std::string_view text) {
    // With exceptions off, malformed JSON gives a discarded value, which is no array and so ends
    // in the same empty list.
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> out;
    if (!parsed.is_array()) return out;
    for (const auto& element : parsed) {
        if (element.is_string()) {
            push_trimmed(out, element.get_ref<const std::string&>());
        } else if (element.is_object()) {
            const auto member = element.find("constraint");
            if (member != element.end() && member->is_string()) push_trimmed(out, member->get_ref<const std::string&>());
        }
    }
    return out;
}

std::string constraint_node_name(std::string_view text) {
    const auto trimmed = util::text::trim_unicode(text);
    // The hash covers the whole trimmed text, so constraints that share their first 48 characters
    // still normally differ in name. An edited constraint gets a new name and therefore a new
    // node.
    return fmt::format("{}{:08x}]: {}", kConstraintNamePrefix, util::fnv1a32(trimmed),
                       first_chars(trimmed, kNameTailChars));
}

bool contains_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    // A rejected hit does not end the search: for "rust" in "trusty rust", the hit at 1 fails on
    // the "t" before it and the one at 7 passes.
    for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
        const bool open_before = pos == 0 || !is_ascii_alnum(text[pos - 1]);
        const auto end = pos + word.size();
        const bool open_after = end == text.size() || !is_ascii_alnum(text[end]);
        if (open_before && open_after) return true;
    }
    return false;
}

std::vector<std::string> infer_constraint_globs(std::string_view text) {
    const std::string lower = util::to_lower_unicode(text);
    const auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    std::vector<std::string> globs;
    // ".rs" is searched as a plain part because in "main.rs" the letter before the dot would fail
    // the word test. "trust" alone gives no glob.
    if (contains_word(lower, "rust") || has(".rs") || contains_word(lower, "cargo") || contains_word(lower, "unwrap")) {
        globs.emplace_back("**/*.rs");
    }
    if (contains_word(lower, "typescript") || has(".ts") || contains_word(lower, "tsx") || has("@ts-")) {
        globs.emplace_back("**/*.{ts,tsx}");
    }
    return globs;
}

std::vector<std::string> tech_stack_globs(std::string_view node_name) {
    if (node_name != kTechStackNodeName) return {};
    return {"**/Cargo.toml", "**/package.json", "**/*.config.ts", "**/build.rs", "**/tauri.conf.json"};
}

bool field_has_value(std::string_view text) {
    const auto trimmed = util::text::trim_unicode(text);
    return !trimmed.empty() && trimmed != "{}" && trimmed != "[]";
}

}  // namespace kestrune::services::spec_nodes
