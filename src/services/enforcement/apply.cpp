/*
 * Writes one enforcement proposal into the record it targets: an entry of a project's constraints
 * or non-goals, a phase, a decision, or the file mappings of a context node. apply_proposal picks
 * the handler by target kind, and each handler makes its checks before its first write, so a
 * refused proposal changes nothing. Except for spec docs, a non-empty item text must still equal
 * the target's current text, or the proposal is stale. A result of false means this call wrote the
 * change; true means the node was already mapped and nothing was written.
 */
#include "services/enforcement/apply.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/context_nodes.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/projects.hpp"
#include "db/savepoint.hpp"
#include "services/decisions/forbids.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::enforcement {

namespace {

using db::queries::EnforcementProposal;
using nlohmann::json;

constexpr std::string_view kSpecDocSavepoint = "enforcement_specdoc_apply";
constexpr std::string_view kItemChanged = "stale proposal: item text changed since derivation";

// A list column of the project and what a proposal for one of its entries carries.
struct ListTarget {
    std::string_view column;  // also the target_ref prefix: column[N]
    std::string_view kind;    // the target kind, and the member holding an object entry's text
    std::string_view member;  // the payload member that must be present
    // These member pointers let one function serve both lists: `stored` reads the column from the
    // loaded row and `update` sets it in the change. Both must name the same column, or one list
    // would be written over the other.
    std::string db::queries::Project::* stored;
    std::optional<std::string> db::queries::ProjectUpdate::* update;
};
constexpr ListTarget kConstraints{"constraints", "constraint", "pattern", &db::queries::Project::constraints,
                                  &db::queries::ProjectUpdate::constraints};
constexpr ListTarget kNonGoals{"non_goals", "non_goal", "path_globs", &db::queries::Project::non_goals,
                               &db::queries::ProjectUpdate::non_goals};

AppError stale_item() { return AppError::conflict(std::string(kItemChanged)); }

// Stored plan text and peers' payloads are free-form: a repeated member keeps its last value.
std::expected<json, core::JsonError> parse_free_form(std::string_view text) {
    return util::json::parse(text, {.last_duplicate_wins = true});
}

// The payload as an object holding `member` (only its presence is checked).
Result<json> parse_proposal_payload(std::string_view payload, std::string_view kind, std::string_view member) {
    auto parsed = parse_free_form(payload);
    if (!parsed) return fail(AppError(std::move(parsed.error())));
    if (!parsed->is_object()) {
        return fail(AppError::invalid(fmt::format("malformed proposal: '{}' payload is not a JSON object", kind)));
    }
    // A member set to null counts as present. A handler that needs a certain shape must check it
    // itself, as governs_globs does.
    if (!parsed->contains(member)) {
        return fail(AppError::invalid(
            fmt::format("malformed proposal: '{}' payload missing required field '{}'", kind, member)));
    }
    return std::move(*parsed);
}

// N of "column[N]": digits after an optional single '+', fitting 64 bits.
std::optional<std::uint64_t> list_index(std::string_view ref, std::string_view column) {
    // For "constraints[12]" the prefix "constraints[" is 12 characters of 15, so the digits are
    // the 15 - 12 - 1 = 2 characters from position 12: "12".
    const std::string prefix = fmt::format("{}[", column);
    if (!ref.starts_with(prefix) || ref.size() <= prefix.size() || !ref.ends_with(']')) return std::nullopt;
    std::string_view digits = ref.substr(prefix.size(), ref.size() - prefix.size() - 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Empty brackets and a second sign, as in "[++1]", end here.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint64_t index = 0;
    // from_chars stops at the first character that is not a digit and still reports success, so
    // "[1a]" is refused by comparing `end`. A number above 64 bits is refused through `error`.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return index;
}

// The entry's own text: a string entry itself, or an object entry's string member named `kind`.
bool entry_text_is(const json& entry, std::string_view kind, const std::string& item_text) {
    // The comparison is exact, so a change of case or spacing already makes the proposal stale. An
    // object without the member, or with a value there that is not a string, counts as changed
    // too.
    if (entry.is_string()) return entry.get_ref<const std::string&>() == item_text;
    if (!entry.is_object()) return false;
    const auto member = entry.find(kind);
    return member != entry.end() && member->is_string() && member->get_ref<const std::string&>() == item_text;
}

Result<bool> apply_project_list_proposal(db::Connection& connection, const EnforcementProposal& proposal,
                                         const ListTarget& target) {
    const auto index = list_index(proposal.target_ref, target.column);
    if (!index) {
        return fail(AppError::invalid(fmt::format("malformed proposal: target_ref '{}' does not match '{}[N]'",
                                                  proposal.target_ref, target.column)));
    }
    auto payload = parse_proposal_payload(proposal.payload, target.kind, target.member);
    if (!payload) return fail(std::move(payload.error()));
    auto project = db::queries::get_project_row(connection, proposal.project_id);
    if (!project) return fail(std::move(project.error()));

    // Text that is not a JSON array counts as an empty list.
    json list = parse_free_form((*project).*target.stored).value_or(json::array());
    if (!list.is_array()) list = json::array();
    // Must come before list[*index]: on a mutable JSON array an index past the end would add null
    // entries instead of failing. Three entries allow 0 to 2, and an empty list refuses every
    // index.
    if (*index >= list.size()) {
        return fail(AppError::conflict(
            fmt::format("stale proposal: {}[{}] is out of range (project currently has {} entries)", target.column,
                        *index, list.size())));
    }
    // A reference into `list`, so assigning the merged object below changes the list that is then
    // written back.
    json& entry = list[*index];
    // A proposal without item text skips this check and is applied to whatever entry now has that
    // index.
    if (!proposal.item_text.empty() && !entry_text_is(entry, target.kind, proposal.item_text)) {
        return fail(stale_item());
    }

    json merged;
    if (entry.is_string()) {
        // A plain string becomes an object that keeps its text under the target kind: "no globals"
        // turns into {"constraint": "no globals"}. entry_text_is looks there, so a later proposal
        // for the same text still matches.
        merged = json::object({{std::string(target.kind), entry}});
    } else if (entry.is_object()) {
        merged = entry;
    } else {
        return fail(AppError::invalid(fmt::format("malformed project data: {}[{}] is neither a string nor an object (got {})",
                                                  target.column, *index, util::json::write(entry))));
    }
    // Payload members replace those of the same name and leave the rest: {"constraint": "a",
    // "pattern": "x"} with the payload {"pattern": "y"} keeps "a" and takes "y".
    for (const auto& [name, value] : payload->items()) merged[name] = value;
    entry = std::move(merged);

    db::queries::ProjectUpdate update;
    // The whole list is written again, but entries keep their positions, so the indexes in other
    // proposals for this list still point at the same entries.
    update.*target.update = util::json::write(list);
    if (auto written = db::queries::update_project_row(connection, proposal.project_id, update); !written) {
        return fail(std::move(written.error()));
    }
    return false;
}

// A target row of another project is reported exactly as a missing one.
template <typename Row>
Result<Row> row_of_project(Result<Row> row, const EnforcementProposal& proposal, std::string_view what) {
    if (!row) return row;
    // Phases and decisions are fetched by id alone, so this comparison is what ties the row to the
    // proposal's project.
    if (row->project_id != proposal.project_id) {
        return fail(AppError::not_found(fmt::format("{} not found: {}", what, proposal.target_ref)));
    }
    return row;
}

Result<bool> apply_phase_proposal(db::Connection& connection, const EnforcementProposal& proposal) {
    auto phase = row_of_project(db::queries::get_phase_row(connection, proposal.target_ref), proposal, "phase");
    if (!phase) return fail(std::move(phase.error()));
    // Checked before the payload, so a renamed phase is reported as stale even when the payload is
    // malformed too. The project lists check the payload first.
    if (!proposal.item_text.empty() && phase->name != proposal.item_text) return fail(stale_item());
    auto payload = parse_proposal_payload(proposal.payload, "phase", "path_globs");
    if (!payload) return fail(std::move(payload.error()));
    // The value is stored as its JSON text whatever its shape, as a phase edit would store it.
    db::queries::PhaseUpdate update;
    // parse_proposal_payload has made sure the member exists, so at() cannot throw. The new value
    // replaces the phase's globs as a whole, with no merging as for list entries.
    update.path_globs = util::json::write(payload->at("path_globs"));
    if (auto written = db::queries::update_phase_row(connection, proposal.target_ref, update); !written) {
        return fail(std::move(written.error()));
    }
    return false;
}

Result<bool> apply_decision_proposal(db::Connection& connection, const EnforcementProposal& proposal) {
    auto decision =
        row_of_project(db::queries::get_decision_row(connection, proposal.target_ref), proposal, "decision");
    if (!decision) return fail(std::move(decision.error()));
    // The text compared is the decision's own wording, and as for a phase this comes before the
    // payload check.
    if (!proposal.item_text.empty() && decision->decision != proposal.item_text) return fail(stale_item());
    auto payload = parse_proposal_payload(proposal.payload, "decision", "forbids");
    if (!payload) return fail(std::move(payload.error()));
    const std::string forbids = util::json::write(payload->at("forbids"));
    // The write goes through the decisions service, not a row update built here, and an error it
    // returns becomes the result of the proposal.
    if (auto written = decisions::update_decision_forbids(connection, proposal.target_ref, forbids); !written) {
        return fail(std::move(written.error()));
    }
    return false;
}

// The distinct globs of `governs_globs`, in order.
Result<std::vector<std::string>> governs_globs(const json& payload) {
    const json& globs = payload.at("governs_globs");
    if (!globs.is_array()) {
        return fail(AppError::invalid("malformed proposal: 'spec_doc' payload's governs_globs is not an array"));
    }
    // An empty array would insert no mapping and still be reported as applied, so it is refused.
    if (globs.empty()) return fail(AppError::invalid("malformed proposal: 'spec_doc' payload's governs_globs is empty"));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // All globs are checked before any is returned, so a bad one at the end stops the proposal
    // before the first insert.
    for (const json& glob : globs) {
        if (!glob.is_string()) {
            return fail(AppError::invalid("malformed proposal: 'spec_doc' payload's governs_globs must be strings"));
        }
        if (seen.insert(glob.get<std::string>()).second) out.push_back(glob.get<std::string>());
    }
    return out;
}

Result<bool> map_spec_doc(db::Connection& connection, const EnforcementProposal& proposal) {
    const std::string& node_id = proposal.target_ref;
    // Comes before the ownership and payload checks, so a node that already has a mapping in this
    // project gives true even if the payload is malformed.
    auto mapped = db::queries::node_has_file_mapping(connection, proposal.project_id, node_id);
    if (!mapped) return fail(std::move(mapped.error()));
    // Already governed: accepted as it is, without reading the payload.
    if (*mapped) return true;
    // Mappings join a node to its own project; a peer's reference to another project's node must
    // not make one that crosses projects.
    auto owned = db::queries::context_node_in_project(connection, proposal.project_id, node_id);
    if (!owned) return fail(std::move(owned.error()));
    if (!*owned) return fail(AppError::not_found(fmt::format("context node not found: {}", node_id)));
    auto payload = parse_proposal_payload(proposal.payload, "spec_doc", "governs_globs");
    if (!payload) return fail(std::move(payload.error()));
    auto globs = governs_globs(*payload);
    if (!globs) return fail(std::move(globs.error()));
    // A failure part way leaves the earlier mappings in place at this level; undoing them is left
    // to the savepoint of apply_spec_doc_proposal, so call this function only inside it.
    for (const std::string& glob : *globs) {
        if (auto inserted = db::queries::insert_file_mapping(connection, proposal.project_id, glob, node_id); !inserted) {
            return fail(std::move(inserted.error()));
        }
    }
    return false;
}

Result<bool> apply_spec_doc_proposal(db::Connection& connection, const EnforcementProposal& proposal) {
    // This is the one handler that may write several rows, so it needs a savepoint to make them
    // all or nothing; the others make a single update call.
    auto savepoint = db::Savepoint::begin(connection, kSpecDocSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    auto outcome = map_spec_doc(connection, proposal);
    // On failure the guard rolls the mappings back as it goes (logging a failed rollback).
    if (!outcome) return outcome;
    // Also reached when the node was already mapped and nothing was written. A failed release
    // turns the success into an error, so the caller never sees an outcome whose savepoint was not
    // released.
    if (auto released = savepoint->release(); !released) return fail(std::move(released.error()));
    return outcome;
}

}  // namespace

Result<bool> apply_proposal(db::Connection& connection, const EnforcementProposal& proposal) {
    const std::string& kind = proposal.target_kind;
    if (kind == kConstraints.kind) return apply_project_list_proposal(connection, proposal, kConstraints);
    if (kind == kNonGoals.kind) return apply_project_list_proposal(connection, proposal, kNonGoals);
    if (kind == "phase") return apply_phase_proposal(connection, proposal);
    if (kind == "decision") return apply_decision_proposal(connection, proposal);
    if (kind == "spec_doc") return apply_spec_doc_proposal(connection, proposal);
    // The kind is matched exactly, case included. An unknown one is an internal error, while a
    // malformed target reference or payload is reported as invalid.
    return fail(AppError::internal(fmt::format("apply_proposal: unsupported target_kind '{}'", kind)));
}

}  // namespace kestrune::services::enforcement
