// Test support of the engine's intake tests: another member's device that seals operations for a
// room, as that device's own engine would push them, and numbers them as the room sequences them.
// It keeps its outbox in a migrated database of its own; its signing key comes from a fixed seed
// and the organisation's data key is the fake room's (32 bytes 0x01, version 1).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_ops.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "support/wire_op_text.hpp"
#include "sync/local_op.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace kestrune::testing {

class RoomSealer {
public:
    // `first_counter` − 1 operations of this device are taken as made before.
    explicit RoomSealer(std::string device_id, char seed = '\x09', std::int64_t first_counter = 1)
        : folder_("room-sealer"), db_(migrated_main_db(folder_ / "kestrune.db")), counter_(first_counter - 1) {
        // A scratch outbox that no crash test looks at: thousands of sealed operations need not
        // wait for the disk one by one.
        if (auto quick = db_.execute_batch("PRAGMA synchronous = OFF"); !quick) throw std::runtime_error(quick.error().to_string());
        context_.device_id = std::move(device_id);
        context_.signing_key = sync::seal::SigningKey::from_seed(std::string(32, seed)).value();
        std::map<std::uint32_t, sync::seal::SecretBytes> keys;
        keys.emplace(1, sync::seal::SecretBytes(std::string(32, '\x01')));
        context_.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
    }

    const std::string& device_id() const { return context_.device_id; }
    // This device's chain head in the project so far, as stored (base64).
    std::string head_b64(const std::string& project_id = "P") { return util::base64::encode(head(project_id)); }
    std::string sign_pubkey() const { return util::base64::encode(context_.signing_key.public_key()); }

    // The next operation of this device, sealed continuing its chain, with the room's `seq`.
    sync::wire::WireOp seal(std::string project_id, sync::OpKind kind, std::string entity, std::string entity_id,
                            nlohmann::json payload, std::int64_t seq) {
        sync::LocalOp op;
        op.counter = ++counter_;
        op.op_id = context_.device_id + ":" + std::to_string(op.counter);
        op.project_id = std::move(project_id);
        op.device_id = context_.device_id;
        op.kind = kind;
        op.entity = std::move(entity);
        op.entity_id = std::move(entity_id);
        op.payload = std::move(payload);
        op.actor = "user";
        op.actor_detail = "ui";
        op.created_at = created_at_;
        db::queries::SyncOpRow row{op.op_id, op.project_id, op.device_id, op.counter, std::nullopt,
                                   sync::op_kind_word(op.kind), op.entity, op.entity_id, util::json::write(op.payload),
                                   op.actor, op.actor_detail, op.created_at};
        if (auto inserted = db::queries::insert_sync_op(db_, row); !inserted) throw std::runtime_error(inserted.error().to_string());
        auto sealed = sync::seal::seal_op(db_, context_, op, head(op.project_id));
        if (!sealed) throw std::runtime_error(sealed.error().to_string());
        heads_[op.project_id] = sealed->op_hash;
        sealed->op.seq = seq;
        return sealed->op;
    }

    // The time the next operations are stamped with.
    void stamp_at(std::string created_at) { created_at_ = std::move(created_at); }

    // Starts this device over for a room of its own: its chains and counter from the beginning.
    void start_over() {
        if (auto cleared = db_.execute_batch("DELETE FROM sync_op"); !cleared) throw std::runtime_error(cleared.error().to_string());
        heads_.clear();
        counter_ = 0;
    }

    // {"kind":"backfill","ops":[…]} and {"kind":"op","op":…}.
    static std::string backfill_frame(const std::vector<sync::wire::WireOp>& ops) {
        std::string text = R"({"kind":"backfill","ops":[)";
        for (std::size_t i = 0; i < ops.size(); ++i) text += (i ? "," : "") + testing::wire_op_text(ops[i]);
        return text + "]}";
    }
    static std::string op_frame(const sync::wire::WireOp& op) {
        return R"({"kind":"op","op":)" + testing::wire_op_text(op) + "}";
    }

private:
    // Each project has its own chain of this device's operations.
    std::string& head(const std::string& project_id) {
        return heads_.try_emplace(project_id, db::queries::zero_head()).first->second;
    }

    TempFolder folder_;
    db::Connection db_;
    sync::seal::CryptoContext context_;
    std::map<std::string, std::string> heads_;
    std::int64_t counter_ = 0;
    std::string created_at_ = "2026-01-02T03:04:05.000Z";
};

}  // namespace kestrune::testing
