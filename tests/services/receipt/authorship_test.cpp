// Whether a ticket's spec is the developer's: the newest operation that touched the spec decides,
// imports and baselines never do, appended prompt notes are looked through, and a ticket older
// than the project's first operation counts as the developer's.
#include "services/receipt/authorship.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt {
namespace {

// One operation in the order the cases spell it: what was done, who did it, the free text stored
// as actor_detail, and the JSON payload as text, which may be malformed on purpose.
struct Op {
    std::string kind;
    std::string actor;
    std::string detail;
    std::string payload;
};

class AuthorshipTest : public ::testing::Test {
protected:
    AuthorshipTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {}

    // Operations on task T, oldest first, one second apart from 2025-01-01T00:00:01Z on.
    void record(const std::vector<Op>& ops) {
        // This one number supplies the counter, the id and the time, so list order and time order
        // agree. The time is built as "0" plus the number, which is valid for up to nine
        // operations.
        int second = 1;
        for (const Op& op : ops) {
            auto done = db_.execute(
                "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, "
                "actor_detail, created_at) VALUES (?1, 'P', 'dev', ?2, 'task', 'T', ?3, ?4, ?5, ?6, ?7)",
                "dev:" + std::to_string(second), second, op.kind, op.payload, op.actor, op.detail,
                "2025-01-01T00:00:0" + std::to_string(second) + ".000Z");
            // A fatal assertion leaves only this helper, not the test that called it. It also
            // requires the void return type.
            ASSERT_TRUE(done) << done.error();
            ++second;
        }
    }
    // The default creation time is one second before the first recorded operation. By age alone
    // the ticket would count as the developer's, so a false result must come from an operation.
    bool authored(std::string_view created_at = "2025-01-01T00:00:00.000Z") {
        auto result = spec_authorship(db_, "P", AuthorshipTask{"T", created_at});
        EXPECT_TRUE(result) << result.error();
        return result && *result;
    }

    // Declared before db_ because members are built in order and destroyed in reverse: the folder
    // exists when the database is opened and outlives the connection.
    kestrune::testing::TempFolder folder_{"authorship"};
    db::Connection db_;
};

const std::string kSpecPatch = R"({"patch":{"spec":"new"},"base":{"spec":"old"}})";
const std::string kStatusPatch = R"({"patch":{"status":"review"},"base":{"status":"pending"}})";

TEST(SpecFieldsChanged, PayloadForms) {
    using F = std::vector<std::string>;
    // A payload that cannot be parsed counts as a change of all three spec fields, since nothing
    // shows which were left alone. Valid JSON without a patch object, as in the next two checks,
    // changes none.
    EXPECT_EQ(spec_fields_changed("not json"), (F{"name", "spec", "acceptance_criteria"}));
    EXPECT_EQ(spec_fields_changed("[1]"), F{});
    EXPECT_EQ(spec_fields_changed(R"({"patch":"x"})"), F{});
    // The result follows the fixed order name, spec, acceptance_criteria and not that of the
    // payload. "status" is dropped because it is not a spec field.
    EXPECT_EQ(spec_fields_changed(R"({"patch":{"acceptance_criteria":1,"spec":2,"status":3}})"),
              (F{"spec", "acceptance_criteria"}));
}

TEST_F(AuthorshipTest, NewestSpecChangeDecides) {
    // Read each list from its end: the last operation that touched the spec and is not passed over
    // gives the answer. A status patch, an "(import)" detail and "reseed-baseline" are passed
    // over, so the user's create decides. The detail "importer" matches neither form and counts as
    // a change not made by the user. An unreadable payload touches the spec and so decides for
    // whoever sent it.
    const struct {
        std::vector<Op> ops;
        bool human;
    } cases[] = {
        {{{"create", "agent", "", "{}"}}, false},
        {{{"create", "user", "", "{}"}}, true},
        {{{"create", "user", "", "{}"}, {"update", "agent", "", kSpecPatch}}, false},
        {{{"create", "user", "", "{}"}, {"update", "agent", "", kStatusPatch}}, true},
        {{{"create", "user", "", "{}"}, {"update", "system", "linear (import)", kSpecPatch}}, true},
        {{{"create", "user", "", "{}"}, {"update", "system", "reseed-baseline", kSpecPatch}}, true},
        {{{"create", "user", "", "{}"}, {"update", "system", "importer", kSpecPatch}}, false},
        {{{"create", "user", "", "{}"}, {"update", "agent", "", "not json"}}, false},
        {{{"create", "agent", "", "{}"}, {"update", "user", "", "not json"}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // record() starts again at id "dev:1" and second 1 for each case, so the rows of the
        // previous case have to go first.
        ASSERT_TRUE(db_.execute_batch("DELETE FROM sync_op"));
        record(c.ops);
        EXPECT_EQ(authored(), c.human) << "case " << n;
        ++n;
    }
}

TEST_F(AuthorshipTest, AppendedPromptNotesAreLookedThrough) {
    // In a raw string the \r\n stays as a JSON escape and becomes a line break only when the
    // payload is parsed. The appended line is still recognised as a note with leading blanks and
    // other letter case.
    const std::string notes_only = R"({"patch":{"spec":"old\r\n  Prompt Asked For: more tests\n"},"base":{"spec":"old"}})";
    record({{"create", "user", "", "{}"}, {"update", "agent", "", notes_only}});
    EXPECT_TRUE(authored());
    ASSERT_TRUE(db_.execute_batch("DELETE FROM sync_op"));
    const std::string with_text = R"({"patch":{"spec":"old\n  prompt asked for: x\nand more"},"base":{"spec":"old"}})";
    record({{"create", "user", "", "{}"}, {"update", "agent", "", with_text}});
    // The line "and more" after the note is ordinary spec text, so the whole update counts as the
    // agent's change.
    EXPECT_FALSE(authored());
}

TEST_F(AuthorshipTest, WithoutDecidingOperationsTheTicketsAgeDecides) {
    EXPECT_TRUE(authored());  // no operation in the project at all
    // An operation on a phase gives the project a first operation at 00:00:05 without saying
    // anything about ticket T, so only the ticket's age is left to decide.
    ASSERT_TRUE(db_.execute(
        "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, created_at) "
        "VALUES ('x:1', 'P', 'x', 1, 'phase', 'ph', 'create', '{}', 'user', '2025-01-01T00:00:05.000Z')"));
    EXPECT_TRUE(authored("2025-01-01T00:00:04.999Z"));
    // The ticket has to be strictly older: one millisecond earlier counts as the developer's, the
    // same instant does not.
    EXPECT_FALSE(authored("2025-01-01T00:00:05.000Z"));
    // Compared as text, "03:00:04" would sort after "00:00:05" and give false. The true result
    // needs the offset to be applied first.
    EXPECT_TRUE(authored("2025-01-01T03:00:04.000+03:00"));  // 00:00:04 in UTC
    // A creation time that cannot be read proves no age, so the answer is false.
    EXPECT_FALSE(authored("yesterday"));
}

}  // namespace
}  // namespace kestrune::services::receipt
