// Test support of the sealing tests: two devices, A and B, each with its own migrated database
// and its own credential store in a temporary folder, both holding the organisation key ring
// fetched from a stand-in gateway on 127.0.0.1 (`current_v` 1, one 44-character key) and a roster
// naming both. A's outbox rows are written as the local-write road writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "platform/keystore.hpp"
#include "support/main_db.hpp"
#include "support/stub_gateway.hpp"
#include "support/temp_folder.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/local_op.hpp"
#include "sync/seal/canonical.hpp"
#include "sync/seal/crypto.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/seal/device_keys.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace kestrune::testing {

inline constexpr std::string_view kSealOrg = "org-1";
inline constexpr std::string_view kSealProject = "proj-1";
// base64 of 32 bytes 0x11: the organisation's data key v1.
inline const std::string kSealRingKey = util::base64::encode(std::string(32, '\x11'));

struct SealDevice {
    explicit SealDevice(const std::string& id)
        : folder("seal-" + id), db(migrated_main_db(folder / "kestrune.db")), keystore(folder / "keystore") {
        context.device_id = id;
        auto keys = sync::seal::load_device_keys(keystore);
        if (!keys) throw std::runtime_error(keys.error().to_string());
        context.signing_key = keys->signing_key;
        sign_pubkey = keys->sign_pubkey;
    }
    TempFolder folder;
    db::Connection db;
    platform::Keystore keystore;
    sync::seal::CryptoContext context;
    std::string sign_pubkey;
};

class SealPairTest : public ::testing::Test {
protected:
    SealPairTest() : a_("dev-a"), b_("dev-b") {
        const std::string ring = R"({"current_v":1,"keys":[{"v":1,"key":")" + kSealRingKey + R"("}]})";
        for (SealDevice* device : {&a_, &b_}) {
            stub_.push_for("/v1/orgs/org-1/keys", StubReply{200, ring});
            auto fetched = sync::keyring::fetch_org_keys(gateway_call(), kSealOrg);
            if (!fetched) throw std::runtime_error(fetched.error().to_string());
            device->context.key_ring = std::move(*fetched);
            for (const SealDevice* member : {&a_, &b_}) {
                auto inserted =
                    sync::keyring::insert_roster_device(device->context.roster, member->context.device_id, member->sign_pubkey);
                if (!inserted) throw std::runtime_error(inserted.error().to_string());
            }
        }
    }

    sync::keyring::GatewayCall gateway_call() const {
        sync::keyring::GatewayCall call;
        call.base_url = stub_.url();
        call.bearer = "token-1";
        return call;
    }

    // One outbox row of A (seq NULL), as the local-write road stores it.
    sync::LocalOp outbox_op(std::int64_t counter, sync::OpKind kind, std::string entity, std::string entity_id,
                            nlohmann::json payload) {
        sync::LocalOp op;
        op.op_id = "dev-a:" + std::to_string(counter);
        op.project_id = std::string(kSealProject);
        op.device_id = "dev-a";
        op.counter = counter;
        op.kind = kind;
        op.entity = std::move(entity);
        op.entity_id = std::move(entity_id);
        op.payload = std::move(payload);
        op.actor = "user";
        op.actor_detail = "ui";
        op.created_at = "2026-01-02T03:04:0" + std::to_string(counter % 10) + ".000Z";
        db::queries::SyncOpRow row{op.op_id, op.project_id, op.device_id, op.counter, std::nullopt,
                                   sync::op_kind_word(op.kind), op.entity, op.entity_id,
                                   util::json::write(op.payload), op.actor, op.actor_detail, op.created_at};
        auto inserted = db::queries::insert_sync_op(a_.db, row);
        EXPECT_TRUE(inserted) << inserted.error();
        return op;
    }

    StubGateway stub_;
    SealDevice a_;
    SealDevice b_;
};

}  // namespace kestrune::testing
