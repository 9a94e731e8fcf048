// Building this device's operations: who may write what on a shared project, that a refusal costs
// no counter value, the op ids and payload shapes other devices rely on, the actor attribution,
// and the creates of many rows built in one go.
#include "db/registry/registry_identity.hpp"
#include "sync/entities.hpp"
#include "sync/op_builders.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// The tests build operations without applying them, so entity ids such as "id" need not exist in
// any table. What they compare is the operation itself and the device counter, which building
// alone moves.
class OpBuildersTest : public testing::SyncDbTest {
protected:
    // Compared as text, so it also works before the device row exists: the same answer before and
    // after means that no counter was taken.
    std::string counter() { return text("SELECT counter FROM device"); }
};

// One flag is enough for the matrix: a viewer is refused every one of these writes and a
// maintainer none, so only the editor's answer differs from row to row.
struct RoleCase {
    const char* name;
    const char* entity;
    OpKind kind;
    json payload;
    bool editor_refused;
};

// For most entities the kind of write decides. For a phase and a decision the content does: an
// editor may rename a phase but not change path_globs, and may create a decision only while its
// forbids are empty. Text that can't be parsed, such as "[x", counts as not empty, so it is
// refused and not let through.
std::vector<RoleCase> role_cases() {
    const json no_forbids = {{"row", {{"id", "d"}, {"forbids", json::array()}}}};
    return {
        {"task create", "task", OpKind::Create, {{"row", {{"id", "t"}}}}, false},
        {"task update", "task", OpKind::Update, {{"patch", {{"status", "done"}}}}, false},
        {"task delete", "task", OpKind::Delete, json::object(), false},
        {"phase update name", "phase", OpKind::Update, {{"patch", {{"name", "n"}}}}, false},
        {"phase update path_globs", "phase", OpKind::Update, {{"patch", {{"path_globs", "[]"}}}}, true},
        {"phase delete", "phase", OpKind::Delete, json::object(), false},
        {"decision create without forbids", "decision", OpKind::Create, {{"row", {{"id", "d"}}}}, false},
        {"decision create empty forbids", "decision", OpKind::Create, no_forbids, false},
        {"decision create forbids", "decision", OpKind::Create, {{"row", {{"id", "d"}, {"forbids", {"x"}}}}}, true},
        // The column as stored travels as text.
        {"decision create forbids text", "decision", OpKind::Create, {{"row", {{"id", "d"}, {"forbids", R"(["x"])"}}}}, true},
        {"decision create empty forbids text", "decision", OpKind::Create, {{"row", {{"id", "d"}, {"forbids", "[]"}}}}, false},
        {"decision create unreadable forbids text", "decision", OpKind::Create, {{"row", {{"id", "d"}, {"forbids", "[x"}}}}, true},
        {"decision update rationale", "decision", OpKind::Update, {{"patch", {{"rationale", "r"}}}}, false},
        {"decision update forbids", "decision", OpKind::Update, {{"patch", {{"forbids", "[]"}}}}, true},
        {"decision delete", "decision", OpKind::Delete, json::object(), true},
        {"hook create", "hook", OpKind::Create, {{"row", {{"id", "h"}}}}, true},
        {"hook update", "hook", OpKind::Update, {{"patch", {{"name", "n"}}}}, true},
        {"project delete", "project", OpKind::Delete, json::object(), true},
        {"enforcement_proposal create", "enforcement_proposal", OpKind::Create, {{"row", {{"id", "e"}}}}, true},
        {"task_report create", "task_report", OpKind::Create, {{"row", {{"id", "r"}}}}, false},
        {"task_report update", "task_report", OpKind::Update, {{"patch", {{"answer", "NO"}}}}, true},
        {"task_comment delete", "task_comment", OpKind::Delete, json::object(), true},
        {"context_edge create", "context_edge", OpKind::Create, {{"row", {{"id", "e"}}}}, false},
        {"taxonomy_entry update", "taxonomy_entry", OpKind::Update, {{"patch", {{"active", false}}}}, false},
        {"reorder_tasks", "task", OpKind::Domain, {{"name", "reorder_tasks"}, {"args", json::object()}}, false},
        {"set_task_status", "task", OpKind::Domain, {{"name", "set_task_status"}, {"args", json::object()}}, false},
        {"accept_proposal", "enforcement_proposal", OpKind::Domain, {{"name", "accept_proposal"}, {"args", json::object()}}, true},
        {"reject_proposal on a task", "task", OpKind::Domain, {{"name", "reject_proposal"}, {"args", json::object()}}, true},
    };
}

TEST_F(OpBuildersTest, RoleMatrixOnAConnectedSharedProject) {
    struct Role {
        const char* role;
        const char* status;
    };
    // Offline and revoked are here to show that losing the connection does not lift a role's
    // limits. The editor under update_required is the one limited role expected to pass
    // everything.
    const Role roles[] = {{"viewer", "connected"}, {"editor", "connected"}, {"maintainer", "connected"},
                          {"viewer", "revoked"},   {"editor", "revoked"},         {"editor", "update_required"},
                          {"viewer", "offline"}};
    for (const Role& role : roles) {
        // Clears the role of the previous round before the next is shared, so that a single row
        // decides.
        exec("DELETE FROM sync_state");
        share("P", role.role, role.status);
        for (const RoleCase& c : role_cases()) {
            SCOPED_TRACE(std::string(role.role) + "/" + role.status + ": " + c.name);
            const std::string before = counter();
            auto op = make_local_op(main(), "P", c.kind, c.entity, "id", c.payload, "user", "");
            // A revoked seat keeps its last role's limits; only a client that must be updated is not checked.
            const bool checked = std::string_view(role.status) != "update_required";
            // Stays empty when the write is expected to pass. For an editor on a revoked seat and
            // "hook create" it becomes "maintainer-only: ", and the full text expected is
            // "maintainer-only: hook create".
            std::string refusal;
            if (checked && std::string_view(role.role) == "viewer") refusal = "read-only: ";
            if (checked && std::string_view(role.role) == "editor" && c.editor_refused) refusal = "maintainer-only: ";
            if (refusal.empty()) {
                ASSERT_TRUE(op) << op.error();
                // The counter is taken when the operation is built, not when it is applied, so it
                // has moved although nothing was written to the entity's table.
                EXPECT_NE(counter(), before);
            } else {
                ASSERT_FALSE(op);
                EXPECT_EQ(op.error().to_string(), refusal + c.entity + " " + std::string(op_kind_word(c.kind)));
                EXPECT_EQ(op.error().kind(), AppError::Kind::Other) << "the API edge maps these texts";
                EXPECT_EQ(counter(), before) << "a refused write takes no counter value";
            }
        }
    }
}

TEST_F(OpBuildersTest, ProjectsThatAreNotSharedBuildEveryWrite) {
    for (const RoleCase& c : role_cases()) {
        SCOPED_TRACE(c.name);
        // P has no sync_state row in this test, so no role is looked up and even the project
        // delete is built.
        EXPECT_TRUE(make_local_op(main(), "P", c.kind, c.entity, "id", c.payload, "agent", ""));
    }
    // An entity name must be known whether or not the project is shared; otherwise an operation
    // could be built that names no table.
    EXPECT_EQ(make_local_op(main(), "P", OpKind::Create, "decision_log", "id", json::object(), "user", "").error().to_string(),
              "unknown entity type: decision_log");
}

TEST_F(OpBuildersTest, OpIdsCountFromOneOnAFreshDevice) {
    // A fresh database has no device row. The first operation creates it, together with the
    // random-looking id that all later operations share.
    EXPECT_EQ(count("device"), 0);
    auto first = build_delete_op(main(), "P", "task", "T1", "user", "");
    ASSERT_TRUE(first) << first.error();
    const std::string device = text("SELECT device_id FROM device");
    EXPECT_EQ(device.size(), 32u);
    EXPECT_EQ(first->op_id, device + ":1");
    EXPECT_EQ(first->device_id, device);
    EXPECT_EQ(first->counter, 1);
    EXPECT_FALSE(first->seq.has_value());
    EXPECT_EQ(first->payload, json::object());
    // Another project, another actor and another kind, yet the number goes on to 2: the counter
    // belongs to the device, which keeps op ids unique across all its projects.
    auto second = build_domain_op(main(), "Q", "task", "QPH", "reorder_tasks", json{{"phase_id", "QPH"}}, "agent", "cli");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->op_id, device + ":2");
    // A domain operation wraps its arguments: the name says what to run and `args` holds what the
    // caller passed, unchanged.
    EXPECT_EQ(second->payload, (json{{"name", "reorder_tasks"}, {"args", {{"phase_id", "QPH"}}}}));
    // The clock is the database's: UTC with milliseconds.
    EXPECT_EQ(second->created_at.size(), 24u);
    EXPECT_EQ(second->created_at.back(), 'Z');
}

TEST_F(OpBuildersTest, CreateRowsNeedATextIdAndGetTheOperationsTime) {
    // This row has no created_at, so the builder puts the operation's own time into it. The
    // devices that apply it later then store that time and not one of their own.
    auto stamped = build_create_op(main(), "P", "task", json{{"id", "T9"}, {"name", "n"}}, "user", "");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->entity_id, "T9");
    EXPECT_EQ(stamped->payload["row"]["created_at"], stamped->created_at);
    auto kept = build_create_op(main(), "P", "task", json{{"id", "T8"}, {"created_at", "2001-01-01T00:00:00.000Z"}}, "user", "");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload["row"]["created_at"], "2001-01-01T00:00:00.000Z");

    // An object without an id, an id that is a number, and an array that merely contains the word
    // "id". All three get the same refusal, which comes before a counter is taken.
    for (const json& bad : {json{{"name", "n"}}, json{{"id", 7}}, json::array({"id"})}) {
        SCOPED_TRACE(bad.dump());
        const std::string before = counter();
        auto refused = build_create_op(main(), "P", "hook", bad, "user", "");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "hook: create row missing 'id'");
        EXPECT_EQ(counter(), before);
    }
}

TEST_F(OpBuildersTest, ACreateSetTakesConsecutiveCountersAndOneClock) {
    // Moves the counter to 1 first, so that a set wrongly counting from one would show.
    ASSERT_TRUE(build_delete_op(main(), "P", "task", "T1", "user", ""));  // the device has counted to 1
    std::vector<CreateRow> rows;
    rows.push_back({"task", json{{"id", "T7"}, {"name", "n"}}});
    rows.push_back({"hook", json{{"id", "H7"}, {"created_at", "2001-01-01T00:00:00.000Z"}}});
    rows.push_back({"decision", json{{"id", "D7"}, {"forbids", json::array()}}});
    auto ops = build_create_ops(main(), "P", std::move(rows), "system", "share-baseline");
    ASSERT_TRUE(ops) << ops.error();
    ASSERT_EQ(ops->size(), 3u);
    const std::string device = text("SELECT device_id FROM device");
    const std::vector<std::string> ids = {"T7", "H7", "D7"};
    for (std::size_t i = 0; i < ops->size(); ++i) {
        const LocalOp& op = (*ops)[i];
        SCOPED_TRACE(op.entity);
        // The set follows on from 1, so the rows at index 0, 1 and 2 get the counters 2, 3 and 4,
        // in the order they were passed.
        EXPECT_EQ(op.counter, static_cast<std::int64_t>(i) + 2);
        EXPECT_EQ(op.op_id, device + ":" + std::to_string(op.counter));
        EXPECT_EQ(op.device_id, device);
        EXPECT_EQ(op.kind, OpKind::Create);
        EXPECT_EQ(op.entity_id, ids[i]);
        EXPECT_EQ(op.project_id, "P");
        EXPECT_EQ(op.actor, "system");
        EXPECT_EQ(op.actor_detail, "share-baseline");
        EXPECT_EQ(op.payload["row"]["id"], ids[i]);
        // The clock is read once for the whole set, so its operations can be ordered by counter
        // but not by time.
        EXPECT_EQ(op.created_at, ops->front().created_at);
        EXPECT_FALSE(op.seq.has_value());
    }
    EXPECT_EQ(ops->front().created_at.size(), 24u);
    EXPECT_EQ((*ops)[0].payload["row"]["created_at"], ops->front().created_at);
    EXPECT_EQ((*ops)[1].payload["row"]["created_at"], "2001-01-01T00:00:00.000Z") << "a row's own time is kept";
    // 1 before the set plus three rows: the range is used up exactly, without a gap, and the next
    // write gets 5.
    EXPECT_EQ(counter(), "4");

    // The next single write goes on from the range.
    auto next = build_delete_op(main(), "P", "task", "T1", "user", "");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->counter, 5);

    // Nothing to create is a success with an empty list, not an error, so a caller need not check
    // for it first.
    auto none = build_create_ops(main(), "P", {}, "system", "share-baseline");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(counter(), "5") << "an empty set takes no counter value";
}

// Each case puts an acceptable task before the row in question. The set must still be refused as a
// whole, since a partly built one would use up counters for operations that nobody receives.
TEST_F(OpBuildersTest, ACreateSetIsRefusedWholeAsItsRowsWouldBeOneByOne) {
    struct Case {
        const char* name;
        const char* role;  // none: the project is not shared
        const char* entity;
        json row;
        const char* refusal;
    };
    const Case cases[] = {
        {"viewer", "viewer", "task", json{{"id", "T8"}}, "read-only: task create"},
        {"editor creating a hook", "editor", "hook", json{{"id", "H8"}}, "maintainer-only: hook create"},
        {"editor creating a decision with forbids", "editor", "decision", json{{"id", "D8"}, {"forbids", {"x"}}},
         "maintainer-only: decision create"},
        {"row without an id", nullptr, "hook", json{{"name", "n"}}, "hook: create row missing 'id'"},
        {"unknown entity", nullptr, "decision_log", json{{"id", "X"}}, "unknown entity type: decision_log"},
    };
    // Brings the counter to 1, the value each refusal must leave it at.
    ASSERT_TRUE(build_delete_op(main(), "P", "task", "T1", "user", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM sync_state");
        if (c.role) share("P", c.role, "connected");
        std::vector<CreateRow> rows;
        rows.push_back({"task", json{{"id", "T9"}}});
        rows.push_back({c.entity, c.row});
        // The same row built alone gives the text to compare with, so the two builders can't drift
        // apart in what they refuse or how they say it.
        auto single = build_create_op(main(), "P", c.entity, c.row, "user", "");
        ASSERT_FALSE(single);
        auto set = build_create_ops(main(), "P", std::move(rows), "user", "");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().to_string(), c.refusal);
        EXPECT_EQ(set.error().to_string(), single.error().to_string());
        EXPECT_EQ(counter(), "1") << "a refused set takes no counter value";
    }
}

TEST_F(OpBuildersTest, UpdatesCarryOnlyWhatDiffersFromTheBase) {
    // `active` is a plain 1, as SQLite stores it, and tool_filter is absent; the cases below
    // depend on both.
    const json base = {{"id", "h"}, {"name", "n"}, {"active", 1}, {"priority", 2}};
    struct Case {
        const char* name;
        json new_values;
        bool coerce_base;
        std::optional<json> patch;  // none: no operation
    };
    // The comparison is by type as well as by value: 2.0 differs from a stored 2, although
    // nlohmann's == calls them equal, and true differs from 1 until the base is coerced. A null
    // for a column the base lacks counts as no change, so tool_filter yields no operation.
    const Case cases[] = {
        {"nothing changed", {{"name", "n"}, {"priority", 2}}, false, std::nullopt},
        {"a float is not the stored integer", {{"priority", 2.0}}, false, json{{"priority", 2.0}}},
        {"true against a stored 1", {{"active", true}}, false, json{{"active", true}}},
        {"true against the coerced base", {{"active", true}}, true, std::nullopt},
        {"a new member", {{"tool_filter", nullptr}}, true, std::nullopt},
        {"two changes", {{"name", "m"}, {"priority", 3}, {"active", true}}, true, json{{"name", "m"}, {"priority", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json b = base;
        // Turns the stored 1 into true for the hook's boolean columns. Without this step an update
        // that repeats `active` would look like a change and send an operation for nothing.
        if (c.coerce_base) coerce_bool_columns(b, bool_columns("hook"));
        const std::string before = counter();
        auto op = build_update_op(main(), "P", "hook", "h", c.new_values, b, "user", "");
        ASSERT_TRUE(op) << op.error();
        // Two layers: the result says whether building failed, the optional inside it whether
        // there was anything to send. "Nothing changed" is a success without an operation.
        ASSERT_EQ(op->has_value(), c.patch.has_value());
        if (!c.patch) {
            EXPECT_EQ(counter(), before);
            continue;
        }
        EXPECT_EQ((**op).payload["patch"], *c.patch);
        EXPECT_EQ((**op).payload["base"], b) << "the whole base travels";
    }
    auto refused = build_update_op(main(), "P", "hook", "h", json::array(), base, "user", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "hook: update patch must be a JSON object");
}

TEST_F(OpBuildersTest, ActorDetailNamesTheSignedInAccountOnSharedProjects) {
    share("P", "maintainer", "connected");
    struct Case {
        const char* name;
        std::optional<std::string> identity;
        const char* project;
        const char* actor;
        const char* detail;
        const char* stored;
    };
    // The signed-in account is put in front and the caller's detail goes in brackets, unless the
    // detail already begins with that account: "u1 (cli)" stays, while "u2 (cli)" becomes "u1 (u2
    // (cli))". The baseline words are left alone only for the actor "system"; from a user they are
    // wrapped like any other detail.
    const Case cases[] = {
        {"signed in, shared", "u1", "P", "user", "cli", "u1 (cli)"},
        {"empty detail", "u1", "P", "agent", "", "u1"},
        {"already attributed", "u1", "P", "user", "u1 (cli)", "u1 (cli)"},
        {"the identity alone", "u1", "P", "user", "u1", "u1"},
        {"another account's detail", "u1", "P", "user", "u2 (cli)", "u1 (u2 (cli))"},
        {"not shared", "u1", "Q", "user", "cli", "cli"},
        {"nobody signed in", std::nullopt, "P", "user", "cli", "cli"},
        {"share baseline", "u1", "P", "system", "share-baseline", "share-baseline"},
        {"reseed baseline", "u1", "P", "system", "reseed-baseline", "reseed-baseline"},
        {"baseline words from a user", "u1", "P", "user", "share-baseline", "u1 (share-baseline)"},
    };
    // The cached identity is held outside the fixture and its database, so a fresh fixture would
    // not reset it. It is remembered here and put back at the end for the tests that follow.
    const auto previous = db::registry::cached_identity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::registry::set_cached_identity(c.identity);
        EXPECT_EQ(attribute_actor_detail(main(), c.project, c.actor, c.detail), c.stored);
        // Builds an operation with the same input, to show that the builder itself applies the
        // attribution and callers pass the plain detail.
        auto op = build_delete_op(main(), c.project, "task", "T1", c.actor, c.detail);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->actor_detail, c.stored);
    }
    db::registry::set_cached_identity(previous);
}

}  // namespace
}  // namespace kestrune::sync
