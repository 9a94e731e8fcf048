// The version history an operation leaves: what each kind writes, which fields of an update count
// as changed, and that a failure stops the projection without touching the committed change.
#include "logging/log.hpp"
#include "sync/projection.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// Hands operations straight to project_spec_events and reads the spec_event rows back as text
// joined with bars. The operations are not applied to any table, so the earlier row and the field
// changes are supplied by hand where a kind needs them. The projection returns nothing to the
// tests; a failure is seen through the captured log and the missing rows. Tests that loop over
// cases empty the table before each one, because the rows would otherwise add up.
class ProjectionTest : public testing::SyncDbTest {
protected:
    // entity_type|entity_id|event_type|field|old|new|actor|detail|op_id, in insertion order.
    std::vector<std::string> events() {
        // An SQL NULL reads back as "NULL", while a JSON null stored as text reads as "null". The
        // expected rows rely on the difference: a create has no old value at all, but an update
        // without a base records its old value as null.
        return rows(version(),
                    "SELECT entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, actor_detail, "
                    "op_id FROM spec_event ORDER BY id");
    }
    void project(const LocalOp& op, std::optional<json> before = std::nullopt, std::vector<FieldChange> changes = {}) {
        project_spec_events(version(), op, before, changes);
    }
};

TEST_F(ProjectionTest, UpdatesWriteOneRowPerChangedField) {
    struct Case {
        const char* name;
        json payload;
        std::vector<std::string> events;
    };
    // A field missing from the base counts as null, so a null in the patch is no change there,
    // while "New" gives null|New. The number case is stricter than the JSON library's own
    // equality, which holds 3 and 3.0 to be equal: here it still writes 3.0|3. Fields come in key
    // order because the library sorts object keys, so name precedes task_order although the patch
    // lists it second.
    const Case cases[] = {
        {"empty patch", json{{"patch", json::object()}, {"base", {{"name", "a"}}}}, {}},
        {"a repeated value is skipped", json{{"patch", {{"name", "a"}, {"spec", "s2"}}}, {"base", {{"name", "a"}, {"spec", "s"}}}},
         {"task|T1|update|spec|s|s2|user|peer|u"}},
        {"null where the base lacks it", json{{"patch", {{"assignee_user_id", nullptr}}}, {"base", json::object()}}, {}},
        {"no base", json{{"patch", {{"name", "New"}}}}, {"task|T1|update|name|null|New|user|peer|u"}},
        {"two fields in key order", json{{"patch", {{"task_order", 4}, {"name", "B"}}}, {"base", {{"name", "A"}, {"task_order", 3}}}},
         {"task|T1|update|name|A|B|user|peer|u", "task|T1|update|task_order|3|4|user|peer|u"}},
        {"integer against float", json{{"patch", {{"task_order", 3}}}, {"base", {{"task_order", 3.0}}}},
         {"task|T1|update|task_order|3.0|3|user|peer|u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(version().execute_batch("DELETE FROM spec_event"));
        logging::Capture capture;
        project(received("u", OpKind::Update, "task", "T1", c.payload));
        EXPECT_EQ(events(), c.events);
        // Skipping an unchanged field is a normal result and must not be logged as a failure.
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST_F(ProjectionTest, CreatesDeletesAndDomainChanges) {
    LocalOp create = received("c", OpKind::Create, "decision", "D1", json{{"row", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}}});
    create.actor_detail = "";
    project(create);
    // The row before the delete becomes the old value, again with sorted keys. The next delete has
    // no such row and still leaves its event, with NULL in that place.
    project(received("d", OpKind::Delete, "phase", "PH1", json::object()), json{{"name", "One"}, {"id", "PH1"}});
    project(received("d2", OpKind::Delete, "phase", "PH2", json::object()));
    // A domain operation takes its rows from the changes passed in. The entity id is that of the
    // change, T1 or T2, not the operation's PH1, and T2 is written even though 2 to 2 is no
    // difference; the comparison made for updates does not apply here.
    project(received("r", OpKind::Domain, "task", "PH1", json{{"name", "reorder_tasks"}}), std::nullopt,
            {{"T1", "task_order", "1", "2"}, {"T2", "task_order", "2", "2"}});
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"(decision|D1|create|NULL|NULL|{"a":{"b":null,"y":true},"z":1}|user||c)",
                            R"(phase|PH1|delete|NULL|{"id":"PH1","name":"One"}|NULL|user|peer|d)",
                            "phase|PH2|delete|NULL|NULL|NULL|user|peer|d2",
                            "task|T1|update|task_order|1|2|user|peer|r",
                            "task|T2|update|task_order|2|2|user|peer|r",
                        }));
}

TEST_F(ProjectionTest, FailuresAreLoggedOnceAndKeepNothingOfTheirOperation) {
    struct Case {
        const char* name;
        LocalOp op;
        std::string error;
        std::size_t rows_kept;
    };
    // Well formed except for its actor, so the refusal comes when the row is inserted and not from
    // reading the payload.
    LocalOp bad_actor = received("a", OpKind::Update, "task", "T1", json{{"patch", {{"name", "n"}, {"spec", "s"}}}});
    bad_actor.actor = "robot";
    const Case cases[] = {
        {"create without row", received("c", OpKind::Create, "task", "T9", json::object()), "task: create payload missing 'row'", 0},
        {"update without patch", received("u", OpKind::Update, "task", "T1", json::array()), "task: update payload missing 'patch'", 0},
        {"patch not an object", received("p", OpKind::Update, "task", "T1", json{{"patch", 1}}),
         "task: update payload 'patch' must be an object", 0},
        {"actor the history refuses", bad_actor, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(version().execute_batch("DELETE FROM spec_event"));
        logging::Capture capture;
        project(c.op);
        const auto warned = capture.find("spec_event projection failed; continuing (best-effort)");
        // One warning for the operation, even where the patch has two fields. It is an assertion
        // that stops the test, because the lines below read the first record.
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, logging::Level::Warn);
        EXPECT_EQ(warned[0].target, "kestrune_lib::services::sync::projection");
        const auto error = std::get<std::string>(*logging::find_field(warned[0], "error"));
        // The bad actor's case gives no expected text, so its error message is left unchecked.
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "op_id")), c.op.op_id);
        EXPECT_EQ(events().size(), c.rows_kept);
    }
    // A failure on the second of three changed fields keeps none: an operation's events are one
    // transaction.
    ASSERT_TRUE(version().execute_batch(
        "CREATE TRIGGER refuse_spec BEFORE INSERT ON spec_event WHEN NEW.field_changed = 'spec' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    logging::Capture capture;
    // The fields go in as name, spec, status. The trigger's ABORT undoes just the failing insert,
    // so without a surrounding transaction the event for name would remain.
    project(received("three", OpKind::Update, "task", "T1", json{{"patch", {{"name", "n"}, {"spec", "s"}, {"status", "done"}}}}));
    // The projection stops at the refused field; going on to status would not add a second
    // warning.
    EXPECT_EQ(capture.find("spec_event projection failed; continuing (best-effort)").size(), 1u);
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(ProjectionTest, KindsOutsideTheTwelveAreNotProjected) {
    logging::Capture capture;
    // The payload has the row a create needs, so the missing event can only be due to the kind.
    project(received("x", OpKind::Create, "decision_log", "D", json{{"row", json::object()}}));
    EXPECT_TRUE(events().empty());
    // An unknown kind is passed over in silence, unlike a malformed payload, which is warned
    // about.
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kestrune::sync
