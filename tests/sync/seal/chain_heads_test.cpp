// The chain heads decide whether an incoming operation continues its device's chain; a wrong head
// would accept a replayed or forged operation, and a stored value that is not a hash must stop the
// caller rather than be read as "no head".
#include <gtest/gtest.h>

#include "db/queries/sync_chain_heads.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"

namespace kestrune::db::queries {
namespace {

class ChainHeadStoreTest : public ::testing::Test {
protected:
    // Writes the row directly, so a test can combine seq, hash and verification freely. An absent
    // seq or hash is stored as NULL, and "now" is just a text that marks the row as verified.
    void op(std::string_view op_id, std::string_view device, std::int64_t counter, std::optional<std::int64_t> seq,
            std::optional<std::string> op_hash, bool verified = false) {
        auto done = db_.execute(
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor, op_hash, "
            "verified_at) VALUES (?1, 'p', ?2, ?3, ?4, 'delete', 'task', 'T', 'user', ?5, ?6)",
            op_id, device, counter, seq, op_hash, verified ? std::optional<std::string>("now") : std::nullopt);
        // ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(done) << done.error();
    }
    static std::string hash_text(char fill) { return util::base64::encode(std::string(32, fill)); }

    // Declared before the connection, which needs its path. Members are destroyed in reverse
    // order, so the database closes before the folder object goes.
    testing::TempFolder folder_{"chain-heads"};
    Connection db_ = testing::migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(ChainHeadStoreTest, AckedHeadIsTheHighestAcknowledgedSeq) {
    // With no operations the head is the zero head, not an error.
    EXPECT_EQ(*acked_head(db_, "p", "me"), zero_head());
    // Only rows of this device with a seq that is neither NULL nor negative compete, and the
    // highest seq wins: 9 beats 5, so the head is b. The later counters 3 to 5 do not count, nor
    // does the other device's 20.
    op("me:1", "me", 1, 5, hash_text('a'));
    op("me:2", "me", 2, 9, hash_text('b'));
    op("me:3", "me", 3, -2, hash_text('c'));
    op("me:4", "me", 4, std::nullopt, hash_text('d'));
    op("me:5", "me", 5, -1, hash_text('e'));
    op("other:9", "other", 9, 20, hash_text('f'));
    EXPECT_EQ(*acked_head(db_, "p", "me"), std::string(32, 'b'));
    EXPECT_EQ(*acked_head(db_, "q", "me"), zero_head());
}

TEST_F(ChainHeadStoreTest, HeldHashesByHowTheyWereRecorded) {
    op("me:1", "me", 1, std::nullopt, hash_text('a'));
    op("dev:1", "dev", 1, 3, hash_text('b'), true);
    EXPECT_EQ(*stored_sealed_op_hash(db_, "p", "me", "me:1"), std::string(32, 'a'));
    // The lookup succeeds but finds nothing, since me:1 was never marked verified. The sealed
    // lookup above accepts it even without a seq.
    EXPECT_EQ(*stored_verified_op_hash(db_, "p", "me", "me:1"), std::nullopt);
    EXPECT_EQ(*stored_verified_op_hash(db_, "p", "dev", "dev:1"), std::string(32, 'b'));
    // The op_id exists, but under another device, so it is not found.
    EXPECT_EQ(*stored_sealed_op_hash(db_, "p", "other", "me:1"), std::nullopt);
    // A verified operation does not move this head: it is read from sync_chain_head, which is
    // still empty here.
    EXPECT_EQ(*verified_head(db_, "p", "dev"), zero_head());
    ASSERT_TRUE(db_.execute("INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('p', 'dev', ?1, 'now')",
                            hash_text('z')));
    EXPECT_EQ(*verified_head(db_, "p", "dev"), std::string(32, 'z'));
}

TEST_F(ChainHeadStoreTest, StoredValuesThatAreNotHashesAreErrors) {
    // 32 bytes encode to 44 characters ending in one "="; keeping 43 drops it.
    const std::string unpadded = hash_text('a').substr(0, 43);
    // 31 bytes also encode to 44 characters, so only the decoded length gives this value away.
    const std::string short_hash = util::base64::encode(std::string(31, 'a'));
    ASSERT_TRUE(db_.execute("INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('p', 'd1', ?1, 'now'), "
                            "('p', 'd2', ?2, 'now')",
                            unpadded, short_hash));
    // me:1 has a seq and so is the row acked_head reads. me:2 has none, which keeps its different
    // fault out of that check.
    op("me:1", "me", 1, 4, short_hash);
    op("me:2", "me", 2, std::nullopt, unpadded);
    EXPECT_TRUE(verified_head(db_, "p", "d1").error().to_string().starts_with("verified_head: stored op_hash is not base64: "));
    EXPECT_EQ(verified_head(db_, "p", "d2").error().to_string(), "verified_head: stored op_hash is not 32 bytes");
    EXPECT_EQ(acked_head(db_, "p", "me").error().to_string(), "acked_head: stored op_hash is not 32 bytes");
    EXPECT_EQ(stored_sealed_op_hash(db_, "p", "me", "me:1").error().to_string(),
              "stored_sealed_op_hash: stored op_hash is not 32 bytes");
    EXPECT_TRUE(stored_sealed_op_hash(db_, "p", "me", "me:2").error().to_string().starts_with(
        "stored_sealed_op_hash: stored op_hash is not base64: "));
}

}  // namespace
}  // namespace kestrune::db::queries
