/*
 * Answers a room's request for full state by reading the project's rows and chain heads in one
 * transaction, sealing them and handing the frame to `send`. The first answer and a repeated one
 * take the same path, so a repeat reads the database afresh under the remembered number.
 * `SnapshotAnswerState` links the two: it keeps that number, the request for a repeat and the
 * count that bounds repeats.
 */
#include "sync/engine/snapshot_answer.hpp"

#include "db/queries/sync_chain_heads.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "logging/log.hpp"
#include "sync/engine/snapshot_room_view.hpp"
#include "sync/entities.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {

namespace {

Result<wire::SnapshotState> read_in_transaction(db::Connection& connection, std::string_view project_id,
                                                std::string_view device_id);

}  // namespace

Result<nlohmann::json> produce_snapshot(db::Connection& connection, std::string_view project_id) {
    nlohmann::json tables = nlohmann::json::object();
    for (const RowSpec& spec : row_specs()) {
        auto rows = db::queries::read_scoped_rows(connection, spec, project_id);
        if (!rows) return fail(rows.error());
        // An entity without rows gets no key at all, so readers of `tables` can't expect every
        // entity to be there.
        if (rows->empty()) continue;
        tables[std::string(spec.entity)] = nlohmann::json(std::move(*rows));
    }
    return nlohmann::json{{"tables", std::move(tables)}};
}

Result<std::map<std::string, std::string>> read_chain_heads(db::Connection& connection, std::string_view project_id,
                                                            std::string_view device_id) {
    auto heads = db::queries::read_chain_head_rows(connection, project_id);
    if (!heads) return fail(heads.error());
    auto own = db::queries::acked_head(connection, project_id, device_id);
    if (!own) return fail(own.error());
    // A zero head means this device has nothing acknowledged yet; the map then stays as the stored
    // rows gave it. Otherwise the acknowledged head replaces or adds this device's entry.
    if (*own != db::queries::zero_head()) (*heads)[std::string(device_id)] = util::base64::encode(*own);
    return std::move(*heads);
}

// The connection must not be inside a transaction already, since SQLite's BEGIN doesn't nest.
Result<wire::SnapshotState> read_project_snapshot(db::Connection& connection, std::string_view project_id,
                                                  std::string_view device_id) {
    // A read transaction: one consistent state, and no write lock that would hold up the page.
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) return fail(begun.error());
    auto read = read_in_transaction(connection, project_id, device_id);
    // The transaction is ended on both paths, leaving the connection usable. If the read failed,
    // its own error is returned even when the rollback fails too.
    if (auto ended = connection.execute_batch(read ? "COMMIT" : "ROLLBACK"); !ended && read) return fail(ended.error());
    return read;
}

namespace {

Result<wire::SnapshotState> read_in_transaction(db::Connection& connection, std::string_view project_id,
                                                std::string_view device_id) {
    auto produced = produce_snapshot(connection, project_id);
    if (!produced) return fail(produced.error());
    // The snapshot stands for the room's log: what the room refused for good stays out of it.
    if (auto kept = take_out_refused_changes(connection, project_id, (*produced)["tables"]); !kept) return fail(kept.error());
    wire::SnapshotState state;
    const nlohmann::json& tables = (*produced)["tables"];
    for (auto table = tables.begin(); table != tables.end(); ++table) {
        state.tables[table.key()] = table.value().get<std::vector<nlohmann::json>>();
    }
    auto heads = read_chain_heads(connection, project_id, device_id);
    if (!heads) return fail(heads.error());
    state.chain_heads = std::move(*heads);
    return state;
}

}  // namespace

Result<void> answer_snapshot_request(const SnapshotAnswerInputs& inputs, SnapshotAnswerState& state,
                                     std::int64_t upto_seq) {
    // A viewer may write nothing of the project, so nothing it seals may seed the others.
    auto role = db::queries::read_role_cache(inputs.db, inputs.project_id);
    if (!role) return fail(role.error());
    // Only a cached "viewer" is turned away; with no cached role the comparison is false and the
    // request is answered.
    if (*role == std::optional<std::string>("viewer")) {
        logging::info(kSnapshotRequestTarget, "sync live: snapshot request left to a member that may write the project",
                      {{"project_id", std::string(inputs.project_id)}, {"upto_seq", upto_seq}});
        return {};
    }
    auto snapshot = read_project_snapshot(inputs.db, inputs.project_id, inputs.crypto.device_id);
    if (!snapshot) return fail(snapshot.error());
    auto envelope = seal::seal_snapshot(inputs.crypto, inputs.cloud_project_id, upto_seq, *snapshot);
    if (!envelope) return fail(envelope.error());
    // Remembered only once sealing has worked, but before sending, so a repeat always has a number
    // that was sealed at least once.
    state.pending_upto = upto_seq;
    return inputs.send(SnapshotAnswer{upto_seq, std::move(*envelope)});
}

Result<void> reanswer_snapshot_if_requested(const SnapshotAnswerInputs& inputs, SnapshotAnswerState& state,
                                            const std::function<void()>& refresh_keys) {
    if (!state.reanswer_requested) return {};
    // Cleared before the cap is checked, so one reject leads to at most one attempt, even if it is
    // dropped below.
    state.reanswer_requested = false;
    // With a cap of 3, counts 0, 1 and 2 pass and a fourth request in a row is dropped, until an
    // acknowledgement resets the count.
    if (state.reanswer_count >= kReanswerCap) {
        logging::warn(kSnapshotRequestTarget, "sync live: snapshot re-answer cap reached, deferring to the room's own retry policy",
                      {{"project_id", std::string(inputs.project_id)}});
        return {};
    }
    ++state.reanswer_count;
    // Has to come before the answer, which seals again with `inputs.crypto`; with the old keys the
    // room could reject it the same way.
    if (refresh_keys) refresh_keys();
    if (!state.pending_upto) return {};
    return answer_snapshot_request(inputs, state, *state.pending_upto);
}

}  // namespace kestrune::sync::engine
