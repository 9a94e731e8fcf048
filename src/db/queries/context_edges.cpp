/*
 * Reads and writes edges between context nodes. Every read that returns edges selects the same
 * nine columns and passes through one row reader, so the column list and the reader must change
 * together. The two writes of automatic edges check their arguments before touching the database;
 * the insert then loads its own row again by id, while the refresh relies on the number of rows
 * changed. Nothing is kept between calls, and the first error ends a function.
 */
#include "db/queries/context_edges.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/row_id.hpp"
#include "util/decimal_text.hpp"

namespace kestrune::db::queries {

namespace {

// A macro, because adjacent string literals join at compile time and so each query below can be
// one constexpr text. The order of the columns is the order of indexes in next_context_edge_row.
// They are qualified by table since some queries join context_node, which has its own id and
// created_at.
#define KESTRUNE_EDGE_SELECT                                                                                       \
    "SELECT context_edge.id, context_edge.source_node_id, context_edge.target_node_id, context_edge.relationship, " \
    "context_edge.origin, context_edge.confidence, context_edge.last_verified_at, context_edge.signals_json, "     \
    "context_edge.created_at FROM context_edge"

constexpr std::string_view kEdgeById = KESTRUNE_EDGE_SELECT " WHERE context_edge.id = ?1";
constexpr std::string_view kEdgeByTriple = KESTRUNE_EDGE_SELECT
    " WHERE context_edge.source_node_id = ?1 AND context_edge.target_node_id = ?2 AND context_edge.relationship = ?3";
// The one parameter is compared with both ends, and an edge that matches is returned once,
// whichever end it was.
constexpr std::string_view kEdgesOfNode = KESTRUNE_EDGE_SELECT
    " WHERE context_edge.source_node_id = ?1 OR context_edge.target_node_id = ?1 ORDER BY context_edge.created_at";
// The join goes through the source node alone, so an automatic edge that enters the project from a
// node of another project is not listed.
constexpr std::string_view kAutoEdgesOfProject = KESTRUNE_EDGE_SELECT
    " INNER JOIN context_node ON context_node.id = context_edge.source_node_id"
    " WHERE context_node.project_id = ?1 AND context_edge.origin = 'auto'";
// Edges pointing at the node whose source is an active node of the project, then edges leaving it
// whose target is: an agent scoped to one project must not see another project's nodes or evidence.
constexpr std::string_view kActiveInbound = KESTRUNE_EDGE_SELECT
    " JOIN context_node peer ON peer.id = context_edge.source_node_id"
    " WHERE context_edge.target_node_id = ?1 AND peer.active = 1 AND peer.project_id = ?2"
    " ORDER BY context_edge.created_at";
// The mirror of the query above: here the node asked about is the source, and the peer tested for
// project and active state is the target.
constexpr std::string_view kActiveOutbound = KESTRUNE_EDGE_SELECT
    " JOIN context_node peer ON peer.id = context_edge.target_node_id"
    " WHERE context_edge.source_node_id = ?1 AND peer.active = 1 AND peer.project_id = ?2"
    " ORDER BY context_edge.created_at";
#undef KESTRUNE_EDGE_SELECT

// created_at is not among the columns, so the table supplies it; the stored row has to be read
// back to learn its value.
constexpr std::string_view kInsertAutoEdge =
    "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, "
    "last_verified_at, signals_json) VALUES (?1, ?2, ?3, ?4, 'auto', ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?6)";
// The origin test makes an edge of another origin look like a missing one: zero rows change, which
// update_auto_edge_scores reports as an error.
constexpr std::string_view kRefreshAutoEdge =
    "UPDATE context_edge SET confidence = ?1, signals_json = ?2, "
    "last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3 AND origin = 'auto'";
// There is no origin test here, unlike in the refresh, so an edge of any origin is cleared.
constexpr std::string_view kClearLastVerified = "UPDATE context_edge SET last_verified_at = NULL WHERE id = ?1";

// The refusal text in validate_edge_relationship spells these words out again, so a new word has
// to be added in both places.
constexpr std::array<std::string_view, 4> kRelationships = {"depends_on", "conflicts_with", "supersedes",
                                                            "related_to"};

rows::StepOutcome<ContextEdge, AppError> next_context_edge_row(Statement& statement) {
    return rows::step_wrapped<ContextEdge>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ContextEdge edge;
        edge.id = r.text(0);
        edge.source_node_id = r.text(1);
        edge.target_node_id = r.text(2);
        edge.relationship = r.text(3);
        edge.origin = r.text(4);
        // Null is tested first, so an edge without a confidence stays empty and can be told apart
        // from one whose confidence is 0.0.
        if (!row.column_is_null(5)) edge.confidence = r.real(5);
        edge.last_verified_at = r.optional_text(6);
        edge.signals_json = r.text(7);
        edge.created_at = r.text(8);
        return r.finish(std::move(edge));
    });
}

// The negated test also refuses NaN, which compares false with everything.
Result<void> check_confidence(double confidence) {
    // Both bounds are accepted: 0.0 and 1.0 pass, while -0.1 and 1.01 are refused.
    if (confidence >= 0.0 && confidence <= 1.0) return {};
    return fail(AppError::internal(
        fmt::format("confidence must be in [0.0, 1.0], got {}", util::plain_decimal(confidence))));
}

}  // namespace

Result<void> validate_edge_relationship(std::string_view relationship) {
    for (std::string_view known : kRelationships) {
        if (known == relationship) return {};
    }
    return fail(AppError::invalid(fmt::format(
        "invalid relationship '{}': must be depends_on, conflicts_with, supersedes, or related_to", relationship)));
}

Result<void> refuse_self_edge(const std::string& source_node_id, const std::string& target_node_id) {
    if (source_node_id != target_node_id) return {};
    return fail(AppError::invalid(
        fmt::format("self-edge rejected: source and target are the same node ({})", source_node_id)));
}

Result<ContextEdge> load_context_edge(Connection& connection, const std::string& id) {
    // row_or turns the absence of a row into the NotFound error; find_context_edge below returns
    // the empty optional instead.
    return rows::row_or(rows::select_first_row(connection, kEdgeById, next_context_edge_row, id),
                        AppError::not_found("context_edge not found: " + id));
}

Result<std::optional<ContextEdge>> find_context_edge(Connection& connection, const std::string& source_node_id,
                                                     const std::string& target_node_id,
                                                     const std::string& relationship) {
    return rows::select_first_row(connection, kEdgeByTriple, next_context_edge_row, source_node_id, target_node_id,
                                  relationship);
}

Result<std::vector<ContextEdge>> list_node_context_edges(Connection& connection, const std::string& node_id) {
    return rows::select_rows(connection, kEdgesOfNode, next_context_edge_row, node_id);
}

Result<std::vector<ContextEdge>> list_project_auto_edges(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kAutoEdgesOfProject, next_context_edge_row, project_id);
}

Result<ActiveNodeEdges> list_active_edges_of_node(Connection& connection, const std::string& project_id,
                                                  const std::string& node_id) {
    // The node is bound to ?1 and the project to ?2, the reverse of this function's parameters.
    // Both are strings, so a swap would compile and simply match the wrong columns.
    auto inbound = rows::select_rows(connection, kActiveInbound, next_context_edge_row, node_id, project_id);
    if (!inbound) return fail(inbound.error());
    auto outbound = rows::select_rows(connection, kActiveOutbound, next_context_edge_row, node_id, project_id);
    if (!outbound) return fail(outbound.error());
    // Both lists are returned together or not at all: a failure of the second read drops the
    // inbound edges already collected.
    return ActiveNodeEdges{std::move(*inbound), std::move(*outbound)};
}

Result<ContextEdge> insert_auto_edge(Connection& connection, const std::string& source_node_id,
                                     const std::string& target_node_id, const std::string& relationship,
                                     double confidence, const std::string& signals_json) {
    if (auto ok = validate_edge_relationship(relationship); !ok) return fail(ok.error());
    if (auto ok = refuse_self_edge(source_node_id, target_node_id); !ok) return fail(ok.error());
    if (auto ok = check_confidence(confidence); !ok) return fail(ok.error());
    // The id is made before the insert so that the new row can be found again afterwards without
    // relying on its source, target and relationship.
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto inserted = connection.execute(kInsertAutoEdge, *id, source_node_id, target_node_id, relationship, confidence,
                                       signals_json);
    if (!inserted) return fail(inserted.error());
    // Read back so that the caller gets the times set by the database and not a copy of the
    // arguments.
    return load_context_edge(connection, *id);
}

Result<void> update_auto_edge_scores(Connection& connection, const std::string& id, double confidence,
                                     const std::string& signals_json) {
    if (auto ok = check_confidence(confidence); !ok) return ok;
    auto updated = connection.execute(kRefreshAutoEdge, confidence, signals_json, id);
    if (!updated) return fail(updated.error());
    // An update that matches nothing is no database error, so the count of changed rows is the
    // sole sign that the id names no automatic edge.
    if (*updated == 0) return fail(AppError::internal("no auto edge found with id " + id));
    return {};
}

Result<void> clear_edge_last_verified(Connection& connection, const std::string& id) {
    // The count of changed rows is ignored on purpose here: an unknown id counts as success.
    auto cleared = connection.execute(kClearLastVerified, id);
    if (!cleared) return fail(cleared.error());
    return {};
}

}  // namespace kestrune::db::queries
