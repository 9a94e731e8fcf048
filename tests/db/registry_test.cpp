// Registry queries, the stored and cached signed-in identity, and the sign-out clear.
#include <memory>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"
#include "db/schema/registry_schema.hpp"
#include "logging/log.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using registry::RegistryEntryUpdate;
using testing::dump_rows;
using testing::exec;
using testing::query_int;
using testing::query_text;

// Exercises the account, organisation and project entry queries on a new registry database for
// each test, together with a signed-in identity that is cached outside the connection. Most
// operations take the bare connection, while the boot load and the sign-out clear take the handle,
// whose lock can be poisoned by a holder that fails. The cached identity is not part of the
// fixture, so it is reset before and after each test to keep one test's user out of the next.
// Stored rows and cache are checked separately, because an operation may change one and leave the
// other.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = Connection::open(folder_ / "registry.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        ASSERT_TRUE(schema::init_registry_schema(*conn));
        // The connection is moved to the heap before its address is taken. Handing the unique_ptr
        // to the handle then moves only ownership, not the object, so raw_ stays valid.
        auto owned = std::make_unique<Connection>(std::move(*conn));
        raw_ = owned.get();
        handle_ = std::make_unique<registry::RegistryHandle>(std::move(owned));
        registry::set_cached_identity(std::nullopt);
    }
    void TearDown() override { registry::set_cached_identity(std::nullopt); }

    // The tests run on one thread; the handle's mutex matters only to the operations under test.
    Connection& conn() { return *raw_; }

    // Creates the account first, then an entry that names it. OR IGNORE lets entries share an
    // account and leaves an existing account row as it is. The arguments are pasted into the SQL,
    // so they must not contain a single quote.
    void add_entry(const std::string& id, const std::string& account) {
        exec(conn(), "INSERT OR IGNORE INTO account (id, email) VALUES ('" + account + "', '');"
                     "INSERT INTO project_registry (id, name, path, account_id, last_opened) VALUES ('" +
                         id + "', 'Name', '/old', '" + account + "', '2024-01-01');");
    }

    kestrune::testing::TempFolder folder_;
    std::unique_ptr<registry::RegistryHandle> handle_;
    // Does not own the connection: handle_ does, and this pointer is valid only while handle_
    // lives.
    Connection* raw_ = nullptr;
};

TEST_F(RegistryTest, ClerkUserIdIsNoneWithoutARowAndForANullValue) {
    auto empty = registry::get_clerk_user_id(conn());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    // No clerk_user_id is given, so the column is NULL. The read reports that the same way as a
    // missing row: success with no value.
    exec(conn(), "INSERT INTO account (id, email) VALUES ('a', 'e');");
    auto null_value = registry::get_clerk_user_id(conn());
    ASSERT_TRUE(null_value);
    EXPECT_FALSE(*null_value);
}

TEST_F(RegistryTest, UpsertInsertsTheLocalRowOnceThenUpdatesItAndFillsTheCache) {
    ASSERT_TRUE(registry::upsert_account_identity(conn(), std::string("user_1")));
    // The email is empty, which leaves the two bars side by side. In SQL, joining with NULL gives
    // NULL, so this match also shows that none of the three columns is NULL.
    EXPECT_EQ(query_text(conn(), "SELECT id || '|' || email || '|' || clerk_user_id FROM account"), "local||user_1");
    EXPECT_EQ(registry::cached_identity(), "user_1");

    ASSERT_TRUE(registry::upsert_account_identity(conn(), std::string("user_2")));
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM account"), 1);
    EXPECT_EQ(*registry::get_clerk_user_id(conn()), "user_2");
    EXPECT_EQ(registry::cached_identity(), "user_2");

    // Passing no identity is a sign-out of sorts: the row stays, while its user id and the cache
    // are both emptied.
    ASSERT_TRUE(registry::upsert_account_identity(conn(), std::nullopt));
    EXPECT_FALSE(*registry::get_clerk_user_id(conn()));
    EXPECT_FALSE(registry::cached_identity());
}

TEST_F(RegistryTest, FailedUpsertLeavesTheCacheAlone) {
    registry::set_cached_identity(std::string("kept"));
    // With the account table gone the upsert must fail. The cache may change only after the store
    // has succeeded, or it would name a user who was never saved.
    exec(conn(), "DROP TABLE project_registry; DROP TABLE account;");
    EXPECT_FALSE(registry::upsert_account_identity(conn(), std::string("new")));
    EXPECT_EQ(registry::cached_identity(), "kept");
}

TEST_F(RegistryTest, ClearWithoutARegistryDoesNothing) {
    registry::set_cached_identity(std::string("u"));
    // A null registry is accepted and ends the call before the cache is touched.
    registry::clear_registry_identity(nullptr);
    EXPECT_EQ(registry::cached_identity(), "u");
}

TEST_F(RegistryTest, ClearEmptiesIdentityAndOrgCacheButKeepsRows) {
    ASSERT_TRUE(registry::upsert_account_identity(conn(), std::string("user_1")));
    ASSERT_TRUE(registry::write_org_context(conn(), "org_1", "admin"));
    // The entry hangs on the local account that the upsert created, so the counts below show that
    // the clear empties columns and does not delete the account or its projects.
    add_entry("p1", "local");

    registry::clear_registry_identity(handle_.get());

    EXPECT_FALSE(*registry::get_clerk_user_id(conn()));
    EXPECT_FALSE(*registry::read_org_context(conn()));
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM account"), 1);
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM project_registry"), 1);
}

TEST_F(RegistryTest, ClearGoesOnWhenOneStatementFails) {
    ASSERT_TRUE(registry::write_org_context(conn(), "org_1", "admin"));
    // Foreign keys are switched off so that account can be dropped on its own. The identity
    // statement of the clear then has no table to work on, while org_context is still there.
    exec(conn(), "PRAGMA foreign_keys = OFF; DROP TABLE account;");
    logging::Capture capture;
    registry::clear_registry_identity(handle_.get());
    EXPECT_EQ(capture.find("failed to clear cached identity on sign-out").size(), 1u);
    // The organisation row is cleared even though the identity statement failed: the clear logs
    // that failure once and carries on.
    EXPECT_FALSE(*registry::read_org_context(conn()));
}

TEST_F(RegistryTest, ClearOnAPoisonedLockIsSkippedAndLogged) {
    ASSERT_TRUE(registry::upsert_account_identity(conn(), std::string("user_1")));
    // The exception leaves the block while the guard is held, so the guard is destroyed during
    // unwinding, and that is what poisons the lock.
    try {
        auto guard = handle_->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(handle_->is_poisoned());
    logging::Capture capture;
    registry::clear_registry_identity(handle_.get());
    auto records = capture.find("registry lock poisoned; identity clear skipped");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "kestrune_lib::db::registry::registry_identity");
    // Read through the raw connection, which does not go through the poisoned lock. The stored
    // user is still there because the clear was skipped as a whole.
    EXPECT_EQ(*registry::get_clerk_user_id(conn()), "user_1");
}

TEST_F(RegistryTest, BootLoadCopiesTheStoredIdentityIntoTheCache) {
    exec(conn(), "INSERT INTO account (id, email, clerk_user_id) VALUES ('local', '', 'stored');");
    registry::load_cached_identity(handle_.get());
    EXPECT_EQ(registry::cached_identity(), "stored");
    // Emptied first, since the value loaded above would otherwise still be in the cache and the
    // check after the null load would prove nothing.
    registry::set_cached_identity(std::nullopt);
    registry::load_cached_identity(nullptr);
    EXPECT_FALSE(registry::cached_identity());
}

TEST_F(RegistryTest, AccountLookup) {
    exec(conn(), "INSERT INTO account (id, email, created_at) VALUES ('a', 'a@example.com', '2024-01-01T00:00:00.000Z'),"
                 "('b', 'b@example.com', NULL);");
    auto found = registry::get_account(conn(), "a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->email, "a@example.com");
    auto missing = registry::get_account(conn(), "zz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "account not found: zz");
    // Account b exists but has a NULL created_at, so this is a database error and not the "account
    // not found" answer given for zz.
    auto null_stamp = registry::get_account(conn(), "b");
    ASSERT_FALSE(null_stamp);
    EXPECT_NE(null_stamp.error().database(), nullptr);
}

TEST_F(RegistryTest, TextThatIsNotUtf8FailsTheRead) {
    // CAST keeps the bytes as they are and only marks them as text. C0 AF is an overlong sequence,
    // which UTF-8 forbids, so the read fails instead of returning damaged text.
    exec(conn(), "INSERT INTO account (id, email, created_at) VALUES ('bad', CAST(X'C0AF' AS TEXT), '2024-01-01');");
    auto read = registry::get_account(conn(), "bad");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().database(), nullptr);

    // FF can never occur in UTF-8. The nullable user id gets the same strict check: bad text is an
    // error, not a missing identity.
    exec(conn(), "UPDATE account SET clerk_user_id = CAST(X'FF75' AS TEXT);");
    auto id = registry::get_clerk_user_id(conn());
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().database(), nullptr);
}

TEST_F(RegistryTest, EntryReadsRetiredColumnsLeniently) {
    add_entry("p1", "acc");
    // Text in this numeric flag reads as false and does not fail the entry. Further down, 2 reads
    // as true, so a number other than 1 counts as set.
    exec(conn(), "UPDATE project_registry SET discoverable = 'yes' WHERE id = 'p1';");
    auto entry = registry::get_registry_entry(conn(), "p1");
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_FALSE(entry->discoverable);
    EXPECT_TRUE(entry->active);
    EXPECT_EQ(entry->last_opened, "2024-01-01");
    EXPECT_FALSE(entry->agent_adapter);
    EXPECT_FALSE(entry->workspace_id);
    exec(conn(), "UPDATE project_registry SET discoverable = 2 WHERE id = 'p1';");
    EXPECT_TRUE(registry::get_registry_entry(conn(), "p1")->discoverable);
}

TEST_F(RegistryTest, UpdateWithNoFieldsRewritesTheSameValues) {
    add_entry("p1", "acc");
    // A dump of the rows taken before the call, so that a change to a column the returned entry
    // does not show would be noticed too.
    const std::string before = dump_rows(conn());
    auto entry = registry::update_registry_entry(conn(), "p1", RegistryEntryUpdate{});
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_EQ(entry->path, "/old");
    EXPECT_EQ(dump_rows(conn()), before);
}

TEST_F(RegistryTest, UpdateChangesOnlyGivenFields) {
    add_entry("p1", "acc");
    // Fields left unset mean "keep the stored value", so name and last_opened must come back
    // unchanged. Setting active to false is a real change, distinct from leaving it unset.
    RegistryEntryUpdate update;
    update.path = "/new";
    update.active = false;
    auto entry = registry::update_registry_entry(conn(), "p1", update);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, "/new");
    EXPECT_FALSE(entry->active);
    EXPECT_EQ(entry->name, "Name");
    EXPECT_EQ(entry->last_opened, "2024-01-01");
}

TEST_F(RegistryTest, UpdateOfAMissingEntryFailsAndWritesNothing) {
    add_entry("p1", "acc");
    const std::string before = dump_rows(conn());
    RegistryEntryUpdate update;
    update.name = "x";
    auto entry = registry::update_registry_entry(conn(), "nope", update);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().to_string(), "registry entry not found: nope");
    EXPECT_EQ(dump_rows(conn()), before);
}

TEST_F(RegistryTest, OwnershipCheck) {
    add_entry("p1", "acc");
    add_entry("p2", "other");
    EXPECT_TRUE(*registry::registry_entry_owned_by(conn(), "p1", "acc"));
    EXPECT_FALSE(*registry::registry_entry_owned_by(conn(), "p2", "acc"));
    // A missing entry gives a plain false, the same answer as an entry owned by someone else, so a
    // caller cannot tell the two apart.
    EXPECT_FALSE(*registry::registry_entry_owned_by(conn(), "missing", "acc"));
}

TEST_F(RegistryTest, OrgContextIsOneRowUpdatedInPlace) {
    EXPECT_FALSE(*registry::read_org_context(conn()));
    ASSERT_TRUE(registry::write_org_context(conn(), "org_1", "member"));
    // The second write names a different organisation and still replaces the first, so the table
    // holds one current context and not one row for each organisation.
    ASSERT_TRUE(registry::write_org_context(conn(), "org_2", "admin"));
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM org_context"), 1);
    auto org = registry::read_org_context(conn());
    ASSERT_TRUE(org && *org);
    EXPECT_EQ((*org)->org_id, "org_2");
    EXPECT_EQ((*org)->org_role, "admin");
    EXPECT_EQ((*org)->updated_at.back(), 'Z');
}

}  // namespace
}  // namespace kestrune::db
