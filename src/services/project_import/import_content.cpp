#include "services/project_import/import_content.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/context/sanitiser.hpp"
#include "util/text.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::project_import";
constexpr std::size_t kMaxNodeNameBytes = 255;

// The full set of keys a wrapper may have. One key outside it makes the whole object ordinary
// content, so a JSON document that merely has a "content" member among others is left as it is.
constexpr std::array<std::string_view, 5> kWrapperMembers = {"preview", "content", "tree", "file", "orm"};
// The order is the precedence. "file" and "orm" are allowed in a wrapper but never supply its
// text.
constexpr std::array<std::string_view, 3> kAnsweredMembers = {"preview", "content", "tree"};

constexpr std::array<std::string_view, 11> kStandardCategories = {
    "ci", "doc", "route", "schema", "config", "structure", "environment", "entry_point", "architecture",
    "relationship", "directory_tree"};

bool is_wrapper_member(std::string_view key) {
    for (std::string_view member : kWrapperMembers) {
        if (key == member) return true;
    }
    return false;
}

// Compares fixed characters, so the result does not depend on the locale, and the bytes of a
// multi-byte UTF-8 character never match.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Changes only the bytes A to Z; bytes of non-ASCII characters pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr std::string_view kFixedPlaceholder =
    "[content withheld by Kestrune import: the source file triggered prompt-injection heuristics and was not "
    "imported into agent-facing context. Review the file directly on disk.]";

}  // namespace

std::optional<std::string> unwrap_import_content(std::string_view content) {
    std::string_view rest = content;
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '{') return std::nullopt;
    // The last argument turns exceptions off: broken JSON comes back as a discarded value. Text
    // after the closing brace also counts as broken, so a file that only starts with an object is
    // not unwrapped.
    const nlohmann::json value = nlohmann::json::parse(rest, nullptr, false);
    if (value.is_discarded() || !value.is_object() || value.empty()) return std::nullopt;
    for (const auto& [key, member] : value.items()) {
        if (!is_wrapper_member(key)) return std::nullopt;
    }
    for (std::string_view key : kAnsweredMembers) {
        const auto found = value.find(std::string(key));
        // A member that is not a string is passed over, not treated as a failure: {"preview": 1,
        // "content": "x"} gives "x". An empty string does count, so {"preview": "", "content":
        // "x"} gives "".
        if (found != value.end() && found->is_string()) return found->get<std::string>();
    }
    return std::nullopt;
}

std::string import_content_display_text(std::string_view content) {
    if (auto text = unwrap_import_content(content)) return std::move(*text);
    return std::string(content);
}

std::string_view category_to_node_type(std::string_view category) {
    if (category == "spec") return "spec";
    // Known and unknown categories get the same node type; the table only decides whether the
    // warning is logged.
    for (std::string_view known : kStandardCategories) {
        if (category == known) return "standard";
    }
    logging::warn(kTarget,
                  "unknown ingestion category, defaulting to 'standard'. If a new category was added to the "
                  "scanner, update category_to_node_type.",
                  {{"category", std::string(category)}});
    return "standard";
}

std::string withheld_content_placeholder(std::string_view reason, std::string_view source_path) {
    const std::size_t colon = reason.find(':');
    // Keeps only what stands before the first colon, so details of the match stay out of the node:
    // "Contains invisible character: U+200B" becomes "Contains invisible character". A reason
    // without a colon is used whole.
    const std::string_view head = trim(colon == std::string_view::npos ? reason : reason.substr(0, colon));
    std::string with_path = fmt::format(
        "[content withheld by Kestrune import: {}]\n\nThe original file at `{}` triggered prompt-injection "
        "heuristics and was not imported into agent-facing context. Review the file directly on disk.",
        head, util::without_unseen_chars(source_path));
    // The placeholder contains text from the input, which could itself be blocked. Each form is
    // therefore put through the sanitiser, and the next one carries less of the input: first
    // reason and path, then the reason alone, then neither.
    if (!context::sanitize_context_content(with_path).blocked()) return with_path;
    std::string without_path = fmt::format(
        "[content withheld by Kestrune import: {}]\n\nThe original file triggered prompt-injection heuristics and "
        "was not imported into agent-facing context. Review the file's mapping for its source path.",
        head);
    if (!context::sanitize_context_content(without_path).blocked()) return without_path;
    return std::string(kFixedPlaceholder);
}

std::optional<std::string> unseen_char_reason(std::string_view text) {
    std::string without_returns;
    without_returns.reserve(text.size());
    for (const char c : text) {
        // Carriage returns are left out before the search, so that a file with CR LF line ends is
        // not withheld because of them.
        if (c != '\r') without_returns.push_back(c);
    }
    const auto unseen = util::first_unseen_char(without_returns);
    if (!unseen) return std::nullopt;
    // Pads to at least four hex digits and does not cut longer values: 0xAD is shown as U+00AD,
    // 0xE0049 as U+E0049.
    return fmt::format("Contains invisible character: U+{:04X}", static_cast<std::uint32_t>(*unseen));
}

std::optional<std::string_view> map_relationship_kind(std::string_view kind) {
    const std::string lowered = ascii_lower(kind);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKinds = {{
        {"uses", "depends_on"},
        {"calls", "depends_on"},
        {"imports", "depends_on"},
        {"requires", "depends_on"},
        {"references", "depends_on"},
        {"depends_on", "depends_on"},
        {"depends-on", "depends_on"},
        {"breaks", "conflicts_with"},
        {"conflicts", "conflicts_with"},
        {"conflicts_with", "conflicts_with"},
        {"conflicts-with", "conflicts_with"},
        {"replaces", "supersedes"},
        {"obsoletes", "supersedes"},
        {"supersedes", "supersedes"},
    }};
    // The whole word must match after lower-casing: "Depends-On" gives "depends_on", while " uses"
    // with its leading space gives none. The returned view points at a string literal, so it stays
    // valid after the call.
    for (const auto& [text, relationship] : kKinds) {
        if (lowered == text) return relationship;
    }
    return std::nullopt;
}

std::string import_node_name(std::string_view title) {
    return std::string(util::text::cut_at_char_boundary(title, kMaxNodeNameBytes));
}

}  // namespace kestrune::services::project_import
