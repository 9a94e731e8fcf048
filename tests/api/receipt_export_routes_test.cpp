// POST /receipts/export through the real router: the project export lands in the root's
// ".kestrune" folder, the export with packets under the data folder, and the refusals answer
// their status before anything is written.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "services/board/export_now.hpp"
#include "support/temp_folder.hpp"
#include "support/test_paths.hpp"
#include "util/time.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// Binary mode keeps the bytes as they are on disk, which the layout and golden comparisons rely
// on. A file that cannot be opened yields an empty string, not an error, so callers notice it
// through their own checks.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each test gets its own folder and database. Project P has a repo_connection row and therefore a
// root; Q has none, which separates the exports that need a root from those that do not.
class ReceiptExportRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only "repo" is created. "app" stays absent, so that its existence later on proves that
        // something was written there.
        std::filesystem::create_directory(temp_ / "repo");
        // Receipt r1 holds exactly one touched path and belongs to P. The counts expected below
        // follow from this: one receipt for P, none for Q, and "touched": 1 in the exported text.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', ''), ('Q', 'Rootless', '');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
            " ('t1', 'ph1', 'Login', 'review', '2026-03-01T09:00:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)"
            " VALUES ('r1', 't1', 'P', 'review', '2026-03-01T10:00:00.000Z', 'local', 'h', '[\"src/a.rs\"]', '[]',"
            " '[]', '[]', '{}', '{\"sessions\":1,\"touches\":0,\"change_events\":0,\"commits\":0,\"claims\":false}',"
            " 'review', '{\"this_ticket\":[\"src/a.rs\"]}');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + (temp_ / "repo").string() + "');");
        // The pool and the data folder are put into the state before post builds a router from it.
        state_->blocking_pool = std::make_shared<core::BlockingPool>(2);
        state_->app_data_dir = temp_ / "app";
    }

    // The query is appended as it stands, so it brings its own question mark, and an empty string
    // sends no query at all. Each call builds a new router, but all calls of a test share state_
    // and its database.
    Response post(const std::string& query) {
        const Router router = build_router(state_);
        return testing::run(router,
                            testing::make_request("POST", "/api/v1/internal/receipts/export" + query,
                                                  {{"X-Kestrune-Local-Token", kTestToken}}),
                            {});
    }

    // Members are destroyed in reverse order, so the fixture gives up its share of the state
    // before the folder object goes.
    kestrune::testing::TempFolder temp_{"receipt-export-route"};
    std::shared_ptr<app::AppState> state_;
};

TEST_F(ReceiptExportRoutesTest, ProjectExportIntoTheRootsKestruneFolder) {
    const Response answer = post("?project_id=P");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    const json body = json::parse(answer.http.body);
    // The order of members is checked on the raw text, because the parsed object sorts its keys
    // and would put "count" before "path".
    EXPECT_TRUE(answer.http.body.starts_with("{\"path\":")) << answer.http.body;
    EXPECT_EQ(body["count"], 1);
    const std::filesystem::path path = body["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), temp_ / "repo" / ".kestrune");
    EXPECT_TRUE(path.filename().string().starts_with("receipts-export-")) << path;
    const std::string text = read(path);
    // The opening is compared as text to fix the two-space layout and the order of the first
    // members, neither of which would survive parsing.
    EXPECT_TRUE(text.starts_with("{\n  \"project_id\": \"P\",\n  \"exported_at\": \"")) << text;
    EXPECT_NE(text.find("\"receipt_id\": \"r1\""), std::string::npos);
    EXPECT_NE(text.find("\"touched\": 1,"), std::string::npos);
    // The label evidence belongs to the packet export; without include_packets the key does not
    // appear, not even with an empty list.
    EXPECT_EQ(text.find("label_evidence"), std::string::npos);
    // The file ends at the closing brace, without a line break after it.
    EXPECT_EQ(text.back(), '}');
}

TEST_F(ReceiptExportRoutesTest, PacketExportGoesUnderTheDataFolderEvenWithoutARoot) {
    // Q is the project that a plain export refuses with 409 for want of a root. With packets the
    // file goes to a folder of the project's own under the data folder, so no root is needed.
    const Response answer = post("?project_id=Q&include_packets=true");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    const json body = json::parse(answer.http.body);
    EXPECT_EQ(body["count"], 0);
    const std::filesystem::path path = body["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), temp_ / "app" / ".kestrune" / "exports" / "Q");
    const std::string text = read(path);
    // With no receipts the list is written as [] on one line, followed directly by the "ddr"
    // object.
    EXPECT_NE(text.find("  \"receipts\": [],\n  \"ddr\": {\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n  },\n  \"label_evidence\": []\n}")) << text;
}

TEST_F(ReceiptExportRoutesTest, RefusalsWriteNothing) {
    struct Case {
        std::string query;
        int status;
        std::string message;
    };
    // An empty message marks the refusals where only the status is checked: a flag that is not a
    // boolean and a query without project_id. Their bodies are not parsed as JSON.
    const Case cases[] = {
        {"?project_id=Q", 409, "project Q has no known root on this device; nothing exported"},
        {"?project_id=nope", 404, "project not found: nope"},
        {"?project_id=P&include_packets=yes", 400, ""},
        {"", 400, ""},
    };
    for (const auto& c : cases) {
        const Response answer = post(c.query);
        EXPECT_EQ(answer.status(), c.status) << c.query << " " << answer.http.body;
        if (!c.message.empty()) {
            EXPECT_EQ(json::parse(answer.http.body)["error"]["message"], c.message) << c.query;
        }
    }
    // Checked once after all the cases, so one refused request that left a folder behind is enough
    // to fail here.
    EXPECT_FALSE(std::filesystem::exists(temp_ / "repo" / ".kestrune"));
    EXPECT_FALSE(std::filesystem::exists(temp_ / "app"));
}

}  // namespace
}  // namespace kestrune::api

namespace kestrune::api {
namespace {

// The packet export's evidence: oldest label first, each with its parsed evidence and the packet
// it was judged on; a missing packet, a packet body or evidence that is not JSON become null.
TEST_F(ReceiptExportRoutesTest, PacketExportCarriesEachLabelsEvidenceAndPacket) {
    {
        // The guard's block ends before the request is posted, so the route does not meet a lock
        // held by the test. The labels are inserted out of time order, c2 before c1, so that
        // insertion order cannot pass for the order by creation time. Of the four rows c4 has NULL
        // evidence and is left out, while c2 has evidence that is merely unreadable and stays,
        // which gives three entries.
        auto held = db::lock_db(*state_->db, "test::seed");
        auto seeded = (*held)->execute_batch(
            "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, receipt_id, paths_json, label, "
            "provenance_class, created_at, evidence_json, packet_hash) VALUES "
            "('c2', 'P', 't1', NULL, '[]', 'not_mine', 'agent', '2026-03-02T00:00:00.000Z', 'not json', 'gone'),"
            "('c1', 'P', 't1', 'r1', '[]', 'expected', 'agent', '2026-03-01T00:00:00.000Z', '{\"z\":1,\"a\":2}', 'ph'),"
            "('c3', 'P', 't1', 'r1', '[]', 'expected', 'agent', '2026-03-03T00:00:00.000Z', '[]', 'bad'),"
            "('c4', 'P', 't1', 'r1', '[]', 'expected', 'agent', '2026-03-04T00:00:00.000Z', NULL, 'ph');"
            "INSERT INTO zerk_packet (project_id, packet_hash, body, bytes, last_used_at) VALUES "
            "('P', 'ph', '{\"b\":[1.50],\"a\":\"x\"}', 20, '2026-03-01T00:00:00.000Z'),"
            "('P', 'bad', '{not json', 9, '2026-03-01T00:00:00.000Z');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }
    const Response answer = post("?project_id=P&include_packets=true");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    const std::string text = read(json::parse(answer.http.body)["path"].get<std::string>());
    const json document = json::parse(text);
    ASSERT_EQ(document["label_evidence"].size(), 3U) << "labels without evidence are not exported";
    // Parsed values are compared here, so neither the order of members nor 1.50 against 1.5
    // matters; the text check at the end covers the written form.
    EXPECT_EQ(document["label_evidence"][0],
              json::parse(R"({"claim_hash":"c1","receipt_id":"r1","label":"expected","evidence":{"a":2,"z":1},
                              "packet_hash":"ph","packet":{"a":"x","b":[1.5]}})"));
    EXPECT_EQ(document["label_evidence"][1],
              json::parse(R"({"claim_hash":"c2","receipt_id":null,"label":"not_mine","evidence":null,
                              "packet_hash":"gone","packet":null})"));
    // c3 points to a stored packet whose body is not JSON, c2 to a hash with no packet row. Both
    // give a null packet and keep their hash, so a reader can still tell which packet was meant.
    EXPECT_EQ(document["label_evidence"][2]["packet"], nullptr);
    EXPECT_EQ(document["label_evidence"][2]["packet_hash"], "bad");
    // Copied JSON keeps the document's layout with its members in byte order.
    EXPECT_NE(text.find("      \"packet\": {\n        \"a\": \"x\",\n        \"b\": [\n          1.5\n        ]\n      }"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kestrune::api

namespace kestrune::api {
namespace {

// The whole road at a fixed export time, stored rows to file bytes.
TEST_F(ReceiptExportRoutesTest, ProjectExportFileEqualsTheGoldenFixture) {
    // The time is passed in and not read from the clock; otherwise the date in the file name and
    // the export time inside the file would change from run to run.
    const auto now = *util::time::parse_rfc3339("2026-03-10T14:02:03.123Z");
    // This calls the service directly, since it takes the time as an argument. The final false
    // asks for the export without packets, which lands in the repo folder.
    auto written = services::board::export_now({state_->db, state_->registry, state_->app_data_dir}, "P", now, false);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->count, 1U);
    EXPECT_EQ(written->path, (temp_ / "repo" / ".kestrune" / "receipts-export-2026-03-10.json").string());
    // The comparison is byte for byte: a changed indent, member order or line end fails as surely
    // as a changed value.
    EXPECT_EQ(read(written->path),
              read(kestrune::testing::source_dir() / "tests/services/board/golden/project_export.json"));
}

}  // namespace
}  // namespace kestrune::api

namespace kestrune::api {
namespace {

// The weekly decision metrics are part of every export: when they cannot be computed (here a
// calibration reset time that does not read as a time), nothing is written and the route fails.
TEST_F(ReceiptExportRoutesTest, AFailedWeeklyMetricsReadWritesNoFile) {
    {
        // 'last week' is stored without complaint and fails only when the export reads it as a
        // time. The lock is again released before the request.
        auto lock = db::db_lock_guard(*state_->db, "test::seed");
        ASSERT_TRUE(lock.guard->execute("INSERT INTO policy_calibration (project_id, alpha, beta, updated_at, reset_at) "
                                        "VALUES ('P', 1, 1, '2026-03-01T00:00:00.000Z', 'last week')"));
    }
    const Response answer = post("?project_id=P");
    // Any error status passes; the message is what ties the failure to the reset time and not to
    // some other cause.
    EXPECT_GE(answer.status(), 400) << answer.http.body;
    EXPECT_NE(answer.http.body.find("is not an RFC 3339 timestamp"), std::string::npos) << answer.http.body;
    const auto folder = temp_ / "repo" / ".kestrune";
    // An empty folder is accepted as well as none, because the rule is only that no export file
    // remains.
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << "no export file";
}

}  // namespace
}  // namespace kestrune::api
