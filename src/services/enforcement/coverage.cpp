/*
 * Computes the counters from five reads on one connection: the project row, decisions, phases,
 * spec document ids and mapped node ids. Constraints and non-goals sit as JSON text in the project
 * row, so count_list unpacks them and applies a predicate per entry. Decisions and phases come as
 * rows, whose JSON column is tested as a whole. Malformed stored JSON lowers a count, while a
 * failed read ends the computation with its error.
 */
#include "services/enforcement/coverage.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/decisions.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/projects.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::enforcement {

namespace {

using nlohmann::json;

// Stored JSON is read leniently: text that does not parse is simply not an array.
std::optional<json> parse_stored(std::string_view text) {
    // The text `null` parses, so it gives an engaged optional holding JSON null, not nullopt;
    // callers still have to test the type.
    auto parsed = util::json::parse(text, {.last_duplicate_wins = true});
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The array test must come first: iterating a JSON object walks its values and iterating a plain
// string yields that string, so both could pass without it. [1,"a"] passes, [] does not.
bool holds_a_string(const json& value) {
    return value.is_array() && std::any_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
}

bool is_array_holding_a_string(std::string_view text) {
    const auto parsed = parse_stored(text);
    return parsed && holds_a_string(*parsed);
}

// A comma-separated glob text counts when at least one piece is not blank.
bool has_non_blank_piece(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (!util::text::trim_unicode(piece).empty()) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

// The pointer refers into `entry`, so it is valid only while the parsed document lives. Null
// covers both a non-object and an absent member.
const json* object_member(const json& entry, std::string_view name) {
    if (!entry.is_object()) return nullptr;
    const auto member = entry.find(name);
    return member == entry.end() ? nullptr : &*member;
}

bool constraint_enforceable(const json& entry) {
    const json* pattern = object_member(entry, "pattern");
    // get_ref throws on a type mismatch, so is_string has to be tested before it.
    return pattern && pattern->is_string() && !pattern->get_ref<const std::string&>().empty();
}

bool non_goal_enforceable(const json& entry) {
    const json* globs = object_member(entry, "path_globs");
    if (!globs) return false;
    if (globs->is_string()) return has_non_blank_piece(globs->get_ref<const std::string&>());
    return holds_a_string(*globs);
}

// (total, enforceable) of a project list column.
template <typename Enforceable>
std::pair<std::uint64_t, std::uint64_t> count_list(std::string_view stored, Enforceable enforceable) {
    const auto list = parse_stored(stored);
    if (!list || !list->is_array()) return {0, 0};
    const auto counted = std::count_if(list->begin(), list->end(), enforceable);
    // The total includes malformed entries: [{"pattern":"x"},"note",{"pattern":""}] gives {3, 1}
    // for constraints.
    return {list->size(), static_cast<std::uint64_t>(counted)};
}

}  // namespace

Result<EnforcementCoverage> compute_enforcement_coverage(db::Connection& connection, const std::string& project_id) {
    auto project = db::queries::get_project_row(connection, project_id);
    if (!project) return fail(std::move(project.error()));
    EnforcementCoverage coverage;
    std::tie(coverage.constraints_total, coverage.constraints_enforceable) =
        count_list(project->constraints, constraint_enforceable);
    std::tie(coverage.non_goals_total, coverage.non_goals_enforceable) =
        count_list(project->non_goals, non_goal_enforceable);

    auto decisions = db::queries::list_decisions_for_project(connection, project_id);
    if (!decisions) return fail(std::move(decisions.error()));
    coverage.decisions_total = decisions->size();
    coverage.decisions_enforceable = std::count_if(decisions->begin(), decisions->end(), [](const auto& d) {
        return is_array_holding_a_string(d.forbids);
    });

    auto phases = db::queries::list_phases_for_project(connection, project_id);
    if (!phases) return fail(std::move(phases.error()));
    coverage.phases_total = phases->size();
    coverage.phases_enforceable = std::count_if(phases->begin(), phases->end(), [](const auto& p) {
        return is_array_holding_a_string(p.path_globs);
    });

    auto spec_docs = db::queries::list_spec_document_ids(connection, project_id);
    if (!spec_docs) return fail(std::move(spec_docs.error()));
    auto mapped_ids = db::queries::mapped_context_node_ids(connection, project_id);
    if (!mapped_ids) return fail(std::move(mapped_ids.error()));
    // A set makes a node with several mappings count once. The count below walks the spec
    // documents, so mapped nodes of other types add nothing and enforceable cannot exceed total.
    const std::unordered_set<std::string> mapped(std::make_move_iterator(mapped_ids->begin()),
                                                 std::make_move_iterator(mapped_ids->end()));
    coverage.spec_docs_total = spec_docs->size();
    coverage.spec_docs_enforceable =
        std::count_if(spec_docs->begin(), spec_docs->end(), [&](const std::string& id) { return mapped.contains(id); });
    return coverage;
}

Result<EnforcementCoverage> enforcement_coverage(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto connection = db::lock_db(*db, holder);
    if (!connection) return fail(std::move(connection.error()));
    // The guard in `connection` stays alive until this call returns, which keeps all the reads
    // under one hold.
    return compute_enforcement_coverage(**connection, project_id);
}

}  // namespace kestrune::services::enforcement
