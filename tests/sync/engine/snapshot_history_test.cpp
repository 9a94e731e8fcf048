// The version history of a snapshot rebuild: which changes a before/after comparison yields, in
// which order and with which texts, and that a failed write stores none of them.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "logging/log.hpp"
#include "sync/engine/snapshot_history.hpp"
#include "sync/sync_fixture.hpp"

namespace kestrune::sync::engine {
namespace {

// Compares two captures of rows and writes the differences as history events to the version
// database. The comparison is tested through a helper that flattens each change to one line of
// text; the writing is tested separately with hand-made changes. Rows are keyed by table position
// and id, and these two positions must agree with the table order the comparison uses: they decide
// both the reported entity type and which table comes first.
constexpr std::size_t kPhase = 1, kTask = 2;

// With a single row per capture, a key found on one side only is what the comparison reports as a
// create or a delete.
RowCapture one_row(std::size_t position, std::string id, const nlohmann::json& row) {
    RowCapture capture;
    capture.emplace(CaptureKey{position, std::move(id)}, row);
    return capture;
}

// A dash marks a value that is absent, which keeps it apart from a JSON null, shown as the text
// null: "spec null -> x" is an update from null, while "- -> {...}" is a create with no old value.
std::vector<std::string> described(const RowCapture& before, const RowCapture& after) {
    std::vector<std::string> out;
    const auto changes = diff_synced_rows(before, after).value();
    for (const auto& c : changes) {
        out.push_back(c.entity_type + "/" + c.entity_id + " " + c.event_type + " " + c.field_changed.value_or("-") + " " +
                      c.old_value.value_or("-") + " -> " + c.new_value.value_or("-"));
    }
    return out;
}

TEST(SnapshotHistory, ComparesRowsColumnByColumnInTableAndColumnOrder) {
    const nlohmann::json task = {{"id", "A"}, {"phase_id", "PH"}, {"name", "n"}, {"status", "pending"},
                                 {"spec", nullptr}, {"updated_at", "t1"}, {"created_at", "c"}};
    nlohmann::json edited = task;
    edited["name"] = "m";
    edited["spec"] = "x";
    edited["updated_at"] = "t2";
    nlohmann::json stamped_only = task;
    // A change of updated_at alone must yield nothing. In the edited row it changes along with
    // name and spec, and still adds no third line.
    stamped_only["updated_at"] = "t9";
    const nlohmann::json phase = {{"id", "Z"}, {"project_id", "P"}, {"name", "p"}, {"phase_order", 1}};

    struct Case {
        const char* name;
        RowCapture before, after;
        std::vector<std::string> changes;
    };
    // In the last case the ids alone would put A before Z, but position 1 sorts ahead of position
    // 2. Creates and deletes carry the whole row with absent columns filled in as null: the phase
    // is given four columns and comes out with thirteen, nine of them null.
    const Case cases[] = {
        {"nothing changed", one_row(kTask, "A", task), one_row(kTask, "A", task), {}},
        {"only timestamps", one_row(kTask, "A", task), one_row(kTask, "A", stamped_only), {}},
        {"two columns, column order, null as text", one_row(kTask, "A", task), one_row(kTask, "A", edited),
         {"task/A update name n -> m", "task/A update spec null -> x"}},
        {"phases before tasks whatever the ids", one_row(kTask, "A", task), one_row(kPhase, "Z", phase),
         {R"(phase/Z create - - -> {"acceptance_criteria":null,"boundary":null,"created_at":null,"deliverables":null,)"
          R"("dependencies":null,"description":null,"id":"Z","name":"p","path_globs":null,"phase_order":1,"project_id":"P","status":null,"updated_at":null})",
          R"(task/A delete - {"acceptance_criteria":null,"assignee_user_id":null,"constraints":null,"context_dependencies":null,)"
          R"("created_at":"c","id":"A","name":"n","phase_id":"PH","spec":null,"status":"pending","task_order":null,"updated_at":"t1"} -> -)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(described(c.before, c.after), c.changes);
    }
}

class SnapshotHistoryWrite : public testing::SyncDbTest {};

TEST_F(SnapshotHistoryWrite, WritesAllOrNoneAndOnlyWarnsOnFailure) {
    std::vector<HistoryChange> changes = {{"task", "T1", "update", "name", "a", "b"},
                                          {"task", "T2", "delete", std::nullopt, "{}", std::nullopt}};
    write_snapshot_history(version(), changes);
    EXPECT_EQ(rows(version(), "SELECT entity_id, event_type, actor, actor_detail FROM spec_event ORDER BY id"),
              (std::vector<std::string>{"T1|update|system|snapshot-bootstrap", "T2|delete|system|snapshot-bootstrap"}));

    // The list still holds the two valid changes, now followed by one with an unknown event type.
    // The count below must stay at 2 from the first call; 4 would mean that the valid ones were
    // kept although the third failed.
    changes.push_back({"task", "T3", "not-an-event", std::nullopt, std::nullopt, std::nullopt});
    // The capture has to exist before the write, or the warning would be missed.
    logging::Capture capture;
    write_snapshot_history(version(), changes);
    EXPECT_EQ(rows(version(), "SELECT COUNT(*) FROM spec_event"), std::vector<std::string>{"2"});
    const auto warned = capture.find("snapshot bootstrap History events failed; continuing (best-effort)");
    ASSERT_EQ(warned.size(), 1u);
    // The field reports how many events were offered, not how many were at fault.
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(warned[0], "events")), 3u);
}

}  // namespace
}  // namespace kestrune::sync::engine
