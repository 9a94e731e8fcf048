#include "sync/engine/held_ops.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_held_ops.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/engine/intake_live.hpp"
#include "sync/engine/intake_op.hpp"
#include "sync/op_kinds.hpp"
#include "sync/post_effects.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::held_ops";

const std::string& room_of(const SessionContext& s) { return s.config.cloud_project_id; }

// Retried operations committed together; small enough that a page write waits for one batch only.
constexpr std::size_t kHeldRetryBatch = 64;

// The opened form a retry applies without opening again: the operation as verified here.
std::string opened_json(const seal::VerifiedOp& opened) {
    return nlohmann::json{{"seq", opened.seq ? nlohmann::json(*opened.seq) : nlohmann::json(nullptr)},
                          {"op_id", opened.op_id},
                          {"project_id", opened.project_id},
                          {"device_id", opened.device_id},
                          {"counter", opened.counter},
                          {"kind", op_kind_word(opened.kind)},
                          {"entity", opened.entity},
                          {"entity_id", opened.entity_id},
                          {"actor", opened.actor},
                          {"actor_detail", opened.actor_detail},
                          {"created_at", opened.created_at},
                          {"payload", opened.payload},
                          {"op_hash", util::base64::encode(opened.op_hash)}}
        .dump();
}

// Written here and read only here; anything else stored there is a fault of this device.
Result<seal::VerifiedOp> read_opened(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    const auto bad = [] { return fail(AppError::internal("sync engine: a held operation's stored form is unreadable")); };
    if (!parsed.is_object()) return bad();
    try {
        seal::VerifiedOp op;
        if (!parsed.at("seq").is_null()) op.seq = parsed.at("seq").get<std::int64_t>();
        op.op_id = parsed.at("op_id").get<std::string>();
        op.project_id = parsed.at("project_id").get<std::string>();
        op.device_id = parsed.at("device_id").get<std::string>();
        op.counter = parsed.at("counter").get<std::int64_t>();
        const auto kind = op_kind_from_word(parsed.at("kind").get<std::string>());
        if (!kind) return bad();
        op.kind = *kind;
        op.entity = parsed.at("entity").get<std::string>();
        op.entity_id = parsed.at("entity_id").get<std::string>();
        op.actor = parsed.at("actor").get<std::string>();
        op.actor_detail = parsed.at("actor_detail").get<std::string>();
        op.created_at = parsed.at("created_at").get<std::string>();
        op.payload = parsed.at("payload");
        auto hash = util::base64::decode(parsed.at("op_hash").get<std::string>());
        if (!hash) return bad();
        op.op_hash = std::string(hash->begin(), hash->end());
        return op;
    } catch (const nlohmann::json::exception&) {
        return bad();
    }
}

Result<std::int64_t> held_count(db::Connection& connection, std::string_view room_id) {
    auto counts = db::queries::count_held_ops(connection, room_id);
    if (!counts) return fail(counts.error());
    std::int64_t total = 0;
    for (const auto& count : *counts) total += count.count;
    return total;
}

// One operation past the bound: refused for good, with why it would have waited.
Result<void> refuse_overflow(SessionContext& s, const wire::WireOp& op, std::string_view reason, std::int64_t held) {
    auto recorded = db::queries::integrity_conflict_recorded(s.db, op.project_id, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (!*recorded) {
        db::queries::ConflictRow row{op.project_id, op.op_id, "integrity", op.entity, op.entity_id, std::nullopt,
                                     std::string(kHeldQueueFull),
                                     fmt::format("{} operations of the room wait already; this one was {}", held,
                                                 held_reason_text(reason)),
                                     "", "remote"};
        if (auto inserted = db::queries::insert_conflict(s.db, row); !inserted) return inserted;
    }
    logging::debug(kTarget, "sync engine: held queue full, operation refused",
                   {{"project_id", s.project_id}, {"op_id", op.op_id}, {"reason", reason}, {"held", held}});
    return {};
}

// Holds the operation, or refuses it when the hold is full; whether it was held.
Result<bool> hold(SessionContext& s, const wire::WireOp& op, std::string_view reason,
                  std::optional<std::string> opened = std::nullopt) {
    auto already = db::queries::op_is_held(s.db, room_of(s), op.op_id);
    if (!already) return fail(already.error());
    if (!*already) {
        auto held = held_count(s.db, room_of(s));
        if (!held) return fail(held.error());
        if (*held >= kMaxHeldOps) {
            if (auto refused = refuse_overflow(s, op, reason, *held); !refused) return fail(refused.error());
            return false;
        }
    }
    db::queries::HeldOpRow row{room_of(s), op.op_id,   op.seq.value_or(0),      op.device_id,
                               op.entity,  op.entity_id, std::string(reason), wire::wire_op_json(op),
                               std::move(opened)};
    if (auto held = db::queries::hold_op(s.db, row); !held) return fail(held.error());
    logging::debug(kTarget, "sync engine: operation held back until it can be taken in",
                  {{"project_id", s.project_id}, {"op_id", op.op_id}, {"reason", reason}});
    return true;
}

SequencedResult held_or_refused(bool held) { return held ? SequencedResult::Held : SequencedResult::Refused; }

// Why a failure to open may pass, or none when the operation can never verify.
Result<std::optional<std::string_view>> passable_reason(SessionContext& s, const wire::WireOp& op,
                                                        const seal::UnsealError& failure) {
    using K = seal::ConflictKind;
    if (op.device_id == s.config.device_id) return std::optional<std::string_view>{};
    switch (failure.kind) {
        case K::UnknownDevice: return std::optional<std::string_view>{kHeldUnknownDevice};
        case K::UnknownKey: return std::optional<std::string_view>{kHeldUnknownKey};
        case K::BadChain: {
            // The same op id verified before with other bytes is a tampered copy; an operation at or
            // below where its device's chain was taken is a replay or a fork. Only one beyond it
            // can be waiting for a predecessor.
            auto stored = db::queries::stored_verified_op_hash(s.db, op.project_id, op.device_id, op.op_id);
            if (!stored) return fail(stored.error());
            if (stored->has_value()) return std::optional<std::string_view>{};
            // The room sequences a device's chain in order: once the chain went on from an
            // operation sequenced after this one, this one is in no chain the room holds (its
            // predecessor hash is forged), and waiting for it would hold nothing but itself.
            auto head_seq = db::queries::chain_head_seq(s.db, op.project_id, op.device_id);
            if (!head_seq) return fail(head_seq.error());
            if (*head_seq && op.seq && **head_seq > *op.seq) return std::optional<std::string_view>{};
            auto newest = db::queries::newest_taken_counter(s.db, op.project_id, room_of(s), op.device_id);
            if (!newest) return fail(newest.error());
            if (op.counter > *newest) {
                auto damaged = db::queries::device_has_damaged_op(s.db, op.project_id, op.device_id);
                if (!damaged) return fail(damaged.error());
                return std::optional<std::string_view>{*damaged ? kHeldDamagedPredecessor : kHeldMissingPredecessor};
            }
            return std::optional<std::string_view>{};
        }
        default: return std::optional<std::string_view>{};
    }
}

// A chain this member holds only as a hint (a snapshot's head, or none where a snapshot covered
// the device's earlier operations) is no proof of where the device stands: the snapshot's sealer
// could not vouch for the operations it missed, and a forged or absent head must hold nothing.
// So a signed operation of the device that does not continue the hint supersedes it, once every
// operation the room sequenced before it is here and none of its device's waits (it is then the
// device's first above what the snapshot covers, whatever the hint says).
Result<bool> may_supersede_hint(SessionContext& s, const wire::WireOp& op, const seal::UnsealError& failure) {
    if (failure.kind != seal::ConflictKind::BadChain || op.device_id == s.config.device_id || !op.seq) return false;
    auto stored = db::queries::stored_verified_op_hash(s.db, op.project_id, op.device_id, op.op_id);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) return false;  // another copy of one verified here
    auto hint = db::queries::chain_head_is_hint(s.db, op.project_id, op.device_id);
    if (!hint) return fail(hint.error());
    if (!*hint) return false;
    auto last_seq = db::queries::read_last_seq(s.db, s.project_id);
    if (!last_seq) return fail(last_seq.error());
    if (*last_seq < *op.seq - 1) return false;
    auto waiting = db::queries::device_has_earlier_held_op(s.db, room_of(s), op.device_id, *op.seq);
    if (!waiting) return fail(waiting.error());
    return !*waiting;
}

// Opens the operation; one refused only for not continuing a hint is opened again on the chain it
// names.
UnsealOutcome open_on_hint(SessionContext& s, const wire::WireOp& op, const OpenOp& open) {
    auto outcome = open();
    const auto* failure = std::get_if<seal::UnsealError>(&outcome);
    if (!failure) return outcome;
    auto supersede = may_supersede_hint(s, op, *failure);
    if (!supersede) return std::move(supersede.error());
    if (!*supersede) return outcome;
    if (auto written = db::queries::write_chain_hint(s.db, op.project_id, op.device_id, op.prev_hash); !written) {
        return std::move(written.error());
    }
    logging::info(kTarget, "sync engine: an operation supersedes the chain head a snapshot gave its device",
                  {{"project_id", s.project_id}, {"op_id", op.op_id}, {"seq", *op.seq}});
    return open();
}

// Damage in transit (a changed byte fails the signature, the tag, the header or the form) need not
// be in the room's own copy.
bool transit_may_cure(seal::ConflictKind kind) {
    using K = seal::ConflictKind;
    return kind == K::BadSig || kind == K::Decrypt || kind == K::HdrMismatch || kind == K::Malformed;
}

// Such an operation of another device is asked for again once: it is held for the refetch (kept
// with the record, so a stop before the room answers loses nothing), and every hello starts below
// it until the room's copy came. Meanwhile its device's later ones wait for it. Its integrity
// conflict is recorded at once and dropped when the intact copy is taken in. `refetched`: this is
// the room's copy asked for; damaged again, it is final.
Result<bool> ask_room_again(SessionContext& s, const wire::WireOp& op, const seal::UnsealError& failure, bool refetched) {
    if (refetched) {
        if (auto released = db::queries::release_held_op(s.db, room_of(s), op.op_id); !released) return fail(released.error());
        return false;
    }
    if (op.device_id == s.config.device_id || !op.seq || !transit_may_cure(failure.kind)) return false;
    auto counts = db::queries::count_held_ops(s.db, room_of(s));
    if (!counts) return fail(counts.error());
    for (const auto& count : *counts) {
        if (count.reason == kHeldRefetch && count.count >= static_cast<std::int64_t>(kMaxRefetchedOps)) return false;
    }
    auto held = hold(s, op, kHeldRefetch);
    if (!held) return fail(held.error());
    if (!*held) return false;
    ReconnectState& state = s.reconnect;
    state.refetch_from = state.refetch_from ? std::min(*state.refetch_from, *op.seq) : *op.seq;
    logging::info(kTarget, "sync engine: operation arrived damaged; asking the room for it again",
                  {{"project_id", s.project_id}, {"op_id", op.op_id}, {"seq", *op.seq}, {"error", failure.text()}});
    return true;
}

// The device's chain continues at an operation held opened, as it would at one applied.
Result<void> take_chain_of_held(SessionContext& s, const wire::WireOp& op, const seal::VerifiedOp& opened) {
    if (opened.known || op.device_id == s.config.device_id) return {};
    return db::queries::upsert_chain_head(s.db, op.project_id, op.device_id, util::base64::encode(opened.op_hash), op.seq);
}

// Whether an operation sequenced before `opened` waits that is about its row or about a row it
// cannot stand without. A row's operations apply in the room's order: behind one of the row that
// waits, this one waits too (an update would otherwise meet no row, a delete delete nothing), and
// so does one naming a parent whose earlier operation waits (a task moved under a phase whose
// deletion waits would otherwise land first and go with the phase, where the room's order refuses
// the move). A parent the log already deleted stays deleted, and a reference the parent's deletion
// clears is settled without waiting (`references_to_clear`).
Result<bool> follows_held_op(SessionContext& s, const seal::VerifiedOp& opened) {
    const std::int64_t seq = opened.seq.value_or(0);
    auto earlier = db::queries::row_has_earlier_held_op(s.db, room_of(s), opened.entity_id, seq);
    if (!earlier || *earlier) return earlier;
    auto parents = required_parents_named(s.db, local_op_of(opened));
    if (!parents) return fail(parents.error());
    for (const auto& parent : *parents) {
        auto named = db::queries::row_has_earlier_held_op(s.db, room_of(s), parent.id, seq);
        if (!named) return named;
        if (!*named) continue;
        auto deleted = db::queries::row_deleted_in_log(s.db, parent.id);
        if (!deleted) return fail(deleted.error());
        if (!*deleted) return true;
    }
    return false;
}

Result<SequencedResult> take_opened(SessionContext& s, const wire::WireOp& op, const seal::VerifiedOp& opened,
                                    bool chain_taken, bool refetched = false) {
    if (!opened.known) {
        auto earlier = follows_held_op(s, opened);
        if (!earlier) return fail(earlier.error());
        if (*earlier) {
            if (!chain_taken) {
                if (auto taken = take_chain_of_held(s, op, opened); !taken) return fail(taken.error());
            }
            auto held = hold(s, op, kHeldMissingRow, opened_json(opened));
            if (!held) return fail(held.error());
            return held_or_refused(*held);
        }
    }
    auto taken = take_in_opened_op(s, op, opened, chain_taken);
    if (!taken) return fail(taken.error());
    // The intact copy of an operation that arrived damaged: what it waited for came.
    if (refetched && *taken != IntakeResult::Waiting) {
        if (auto released = db::queries::release_held_op(s.db, room_of(s), op.op_id); !released) {
            return fail(released.error());
        }
        // Only the copy asked for: a forged operation may carry a genuine one's op id.
        if (*taken == IntakeResult::Applied) {
            if (auto dropped = db::queries::drop_integrity_conflict(s.db, op.project_id, op.op_id); !dropped) {
                return fail(dropped.error());
            }
        }
    }
    switch (*taken) {
        case IntakeResult::Applied: return SequencedResult::Applied;
        case IntakeResult::Skipped: return SequencedResult::Skipped;
        case IntakeResult::Refused: return SequencedResult::Refused;
        case IntakeResult::Waiting: break;
    }
    auto held = hold(s, op, kHeldMissingRow, opened_json(opened));
    if (!held) return fail(held.error());
    return held_or_refused(*held);
}

void announce_applied(SessionContext& s, std::string_view entity) {
    if (const auto* emitter = s.environment.emitter.get()) {
        (*emitter)(kSyncApplied, nlohmann::json{{"entities", {entity}}, {"project_id", s.project_id}}.dump());
    }
}

UnsealOutcome open_with(db::Connection& connection, const seal::CryptoContext& keys, const wire::WireOp& op) {
    auto opened = seal::unseal_op(connection, keys, op);
    if (opened) return std::move(*opened);
    return std::move(opened.error());
}

// Whether the session's keys lack what the held operation waited for, so opening it again is
// bound to fail the same way.
bool still_lacks(const seal::CryptoContext& keys, const db::queries::HeldOpRow& row, const wire::WireOp& op) {
    if (row.reason == kHeldUnknownDevice) return !keys.roster.contains(op.device_id);
    if (row.reason == kHeldUnknownKey) return keys.key_ring.key(op.enc.dek_v) == nullptr;
    return false;
}

// What one retry did: whether the operation left the hold, and whether it was taken in (to be
// announced once its batch is committed) rather than refused for good.
struct Retried {
    bool left = false;
    bool taken = false;
};

Result<Retried> retry_one(SessionContext& s, seal::CryptoContext& keys, const db::queries::HeldOpRow& row) {
    auto read = wire::read_wire_op_text(row.wire_op);
    if (!read) return fail(AppError::internal("sync engine: a held operation's stored wire form is unreadable"));
    const wire::WireOp& op = *read;
    Result<SequencedResult> result = SequencedResult::Held;
    if (row.opened_op) {
        auto opened = read_opened(*row.opened_op);
        if (!opened) return fail(opened.error());
        result = take_opened(s, op, *opened, true);
    } else {
        if (still_lacks(keys, row, op)) return Retried{};
        auto outcome = open_on_hint(s, op, [&] { return open_with(s.db, keys, op); });
        if (auto* error = std::get_if<AppError>(&outcome)) return fail(std::move(*error));
        if (auto* failure = std::get_if<seal::UnsealError>(&outcome)) {
            auto reason = passable_reason(s, op, *failure);
            if (!reason) return fail(reason.error());
            if (*reason) {
                if (**reason != row.reason) {
                    if (auto held = hold(s, op, **reason); !held) return fail(held.error());  // held already
                }
                return Retried{};
            }
            if (auto recorded = record_unseal_conflict(s.db, op, *failure); !recorded) return fail(recorded.error());
            auto asked = ask_room_again(s, op, *failure, false);
            if (!asked) return fail(asked.error());
            if (*asked) return Retried{};  // held now for the room's copy
            result = SequencedResult::Refused;
        } else {
            result = take_opened(s, op, std::get<seal::VerifiedOp>(outcome), false);
        }
    }
    if (!result) return fail(result.error());
    if (*result == SequencedResult::Held) return Retried{};
    if (auto released = db::queries::release_held_op(s.db, room_of(s), op.op_id); !released) return fail(released.error());
    return Retried{true, *result != SequencedResult::Refused};
}

}  // namespace

std::string held_reason_text(std::string_view reason, std::string_view device) {
    if (reason == kHeldUnknownDevice) return "signed by a device the organisation's device list does not name yet";
    if (reason == kHeldUnknownKey) return "sealed under an organisation key this device does not hold yet";
    if (reason == kHeldMissingPredecessor) return "waiting for an earlier operation of the same device";
    if (reason == kHeldDamagedPredecessor) {
        return fmt::format("waiting for an earlier operation of device {} that arrived damaged; it was asked for again, "
                           "and if it stays held, ask that member to check their connection and edit the project "
                           "again, or leave the project and join it again to take the room's snapshot",
                           device);
    }
    if (reason == kHeldMissingRow) return "waiting for a row it needs";
    if (reason == kHeldRefetch) return "arrived damaged; the room is asked for its copy again";
    return std::string(reason);
}

Result<SequencedResult> take_in_sequenced_op(SessionContext& s, const wire::WireOp& op, const OpenOp& open) {
    auto known = db::queries::held_reason_of(s.db, room_of(s), op.op_id);
    if (!known) return fail(known.error());
    // A redelivery of one held already waits on; the room's copy of one that arrived damaged is
    // what was asked for.
    const bool refetched = *known && **known == kHeldRefetch;
    if (*known && !refetched) return SequencedResult::Held;
    if (op.device_id != s.config.device_id) {
        // Behind an operation of its device that waits for the roster or the key ring, this one
        // cannot open either: it waits too, without a fetch of its own. Behind one that waits for
        // a predecessor it is opened: it continues the chain when that one never can (a forged
        // predecessor hash must not hold the genuine chain after it).
        auto behind = db::queries::device_has_unopened_held_op(s.db, room_of(s), op.device_id, kHeldUnknownDevice,
                                                               kHeldUnknownKey);
        if (!behind) return fail(behind.error());
        if (*behind) {
            auto held = hold(s, op, kHeldMissingPredecessor);
            if (!held) return fail(held.error());
            return held_or_refused(*held);
        }
    }
    auto outcome = open_on_hint(s, op, open);
    if (auto* error = std::get_if<AppError>(&outcome)) return fail(std::move(*error));
    if (auto* failure = std::get_if<seal::UnsealError>(&outcome)) {
        auto reason = passable_reason(s, op, *failure);
        if (!reason) return fail(reason.error());
        if (*reason) {
            auto held = hold(s, op, **reason);
            if (!held) return fail(held.error());
            return held_or_refused(*held);
        }
        if (auto recorded = record_unseal_conflict(s.db, op, *failure); !recorded) return fail(recorded.error());
        auto asked = ask_room_again(s, op, *failure, refetched);
        if (!asked) return fail(asked.error());
        return SequencedResult::Refused;
    }
    return take_opened(s, op, std::get<seal::VerifiedOp>(outcome), false, refetched);
}

Result<std::size_t> retry_held_ops(SessionContext& s, seal::CryptoContext& keys) {
    const GatheredMarkdownExports exports(s.db);
    std::size_t taken = 0;
    bool progress = true;
    while (progress) {
        progress = false;
        auto rows = db::queries::list_held_ops(s.db, room_of(s));
        if (!rows) return fail(rows.error());
        // Within a pass, what waits keeps the later operations of its device or row waiting.
        std::set<std::string> waiting_devices;
        std::set<std::string> waiting_rows;
        // A batch of retries commits together (one sync to disk, not one per operation for the
        // apply and one for the release); each operation still has its own savepoint inside it.
        std::optional<db::queries::ApplyTransaction> batch;
        std::vector<std::string> announced;
        std::size_t in_batch = 0;
        const auto commit_batch = [&]() -> Result<void> {
            if (!batch) return {};
            auto committed = batch->commit();
            batch.reset();
            in_batch = 0;
            if (!committed) return committed;
            for (const auto& entity : announced) announce_applied(s, entity);
            announced.clear();
            return {};
        };
        for (const auto& row : *rows) {
            if (row.reason == kHeldRefetch) continue;  // the room's copy is asked for
            if (waiting_rows.contains(row.entity_id)) continue;
            if (!row.opened_op && waiting_devices.contains(row.device_id)) continue;
            if (!batch) {
                auto begun = db::queries::ApplyTransaction::begin(s.db);
                if (!begun) return fail(begun.error());
                batch.emplace(std::move(*begun));
            }
            auto retried = retry_one(s, keys, row);
            if (!retried) return fail(retried.error());
            if (retried->left) {
                ++taken;
                progress = true;
                if (retried->taken) announced.push_back(row.entity);
                if (++in_batch == kHeldRetryBatch) {
                    if (auto committed = commit_batch(); !committed) return fail(committed.error());
                }
                continue;
            }
            waiting_rows.insert(row.entity_id);
            if (!row.opened_op) waiting_devices.insert(row.device_id);
        }
        if (auto committed = commit_batch(); !committed) return fail(committed.error());
    }
    if (taken > 0) {
        logging::info(kTarget, "sync engine: held operations taken in",
                      {{"project_id", s.project_id}, {"taken", static_cast<std::int64_t>(taken)}});
    }
    return taken;
}

Result<HeldNeeds> held_needs(db::Connection& connection, std::string_view room_id) {
    auto counts = db::queries::count_held_ops(connection, room_id);
    if (!counts) return fail(counts.error());
    HeldNeeds needs;
    for (const auto& count : *counts) {
        needs.any = true;
        if (count.reason == kHeldUnknownDevice) needs.roster = true;
        if (count.reason == kHeldUnknownKey) needs.ring = true;
    }
    return needs;
}

bool refresh_keys_for_held(SessionContext& s, seal::CryptoContext& keys, const HeldNeeds& needs) {
    if (!needs.roster && !needs.ring) return false;
    auto org = db::queries::read_sync_org_id(s.db, s.project_id);
    if (!org || !*org) return false;
    auto bearer = s.environment.bearer ? s.environment.bearer() : std::nullopt;
    if (!bearer) return false;
    const auto call = engine_gateway_call(s, *bearer);
    bool roster = false;
    if (needs.roster) {
        if (auto refreshed = refresh_device_roster(keys, call, **org); !refreshed) {
            logging::warn(kTarget, "sync engine: device roster refresh for held operations failed",
                          {{"project_id", s.project_id}, {"error", refreshed.error().to_string()}});
        } else {
            roster = true;
        }
    }
    if (needs.ring) {
        auto ring = keyring::fetch_org_keys(call, **org);
        if (!ring) {
            logging::warn(kTarget, "sync engine: key ring refresh for held operations failed",
                          {{"project_id", s.project_id}, {"error", ring.error().to_string()}});
            return roster;
        }
        keys.key_ring = std::move(*ring);
    }
    return roster;
}

Result<RefetchAsk> refetch_ask(SessionContext& s, bool held_waits) {
    auto rows = db::queries::list_held_ops(s.db, room_of(s));
    if (!rows) return fail(rows.error());
    RefetchAsk ask;
    const auto ask_from = [&](std::int64_t seq) { ask.from = ask.from ? std::min(*ask.from, seq) : seq; };
    for (const auto& row : *rows) {
        if (row.reason == kHeldRefetch) {
            ask_from(row.seq);
            ask.op_ids.push_back(row.op_id);
            continue;
        }
        const bool past_round = row.reason == kHeldDamagedPredecessor ||
                                (row.reason == kHeldMissingPredecessor && row.held_seconds >= kHeldPastRound.count());
        if (!held_waits || !past_round) continue;
        auto read = wire::read_wire_op_text(row.wire_op);
        if (!read) continue;
        auto head = db::queries::chain_head_seq(s.db, read->project_id, row.device_id);
        if (!head) return fail(head.error());
        ask_from(head->value_or(0) + 1);
    }
    return ask;
}

Result<std::size_t> end_unanswered_refetches(SessionContext& s, const std::vector<std::string>& asked) {
    std::size_t ended = 0;
    for (const auto& op_id : asked) {
        auto reason = db::queries::held_reason_of(s.db, room_of(s), op_id);
        if (!reason) return fail(reason.error());
        if (!*reason || **reason != kHeldRefetch) continue;
        if (auto released = db::queries::release_held_op(s.db, room_of(s), op_id); !released) return fail(released.error());
        ++ended;
    }
    if (ended > 0) {
        logging::warn(kTarget, "sync engine: the room did not send again operations that arrived damaged; they stay refused",
                      {{"project_id", s.project_id}, {"ops", static_cast<std::int64_t>(ended)}});
    }
    return ended;
}

Result<std::size_t> refuse_unlisted_held_ops(SessionContext& s, const seal::CryptoContext& keys) {
    auto rows = db::queries::list_held_ops(s.db, room_of(s));
    if (!rows) return fail(rows.error());
    std::size_t refused = 0;
    // An operation held opened was verified, so its device was listed.
    const auto unlisted = [&](const db::queries::HeldOpRow& row) {
        return !row.opened_op && row.reason != kHeldRefetch && row.device_id != s.config.device_id &&
               !keys.roster.contains(row.device_id);
    };
    // A device's operations go together: the later ones chain on its earliest, so none of them is
    // kept once that one is refused.
    std::set<std::string> devices;
    for (const auto& row : *rows) {
        if (unlisted(row) && row.held_seconds >= kUnlistedDeviceGrace.count()) devices.insert(row.device_id);
    }
    if (devices.empty()) return std::size_t{0};
    auto transaction = db::queries::ApplyTransaction::begin(s.db);
    if (!transaction) return fail(transaction.error());
    for (const auto& row : *rows) {
        if (!unlisted(row) || !devices.contains(row.device_id)) continue;
        auto read = wire::read_wire_op_text(row.wire_op);
        if (!read) return fail(AppError::internal("sync engine: a held operation's stored wire form is unreadable"));
        const seal::UnsealError unknown{seal::ConflictKind::UnknownDevice, row.device_id};
        if (auto recorded = record_unseal_conflict(s.db, *read, unknown); !recorded) return fail(recorded.error());
        if (auto released = db::queries::release_held_op(s.db, room_of(s), row.op_id); !released) {
            return fail(released.error());
        }
        ++refused;
    }
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    if (refused > 0) {
        logging::warn(kTarget, "sync engine: operations of devices the organisation's device list does not name refused",
                      {{"project_id", s.project_id},
                       {"refused", static_cast<std::int64_t>(refused)},
                       {"devices", static_cast<std::int64_t>(devices.size())}});
    }
    return refused;
}

}  // namespace kestrune::sync::engine
