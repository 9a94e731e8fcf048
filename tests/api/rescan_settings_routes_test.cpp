// The rescan-settings routes through the real router: the cadence with its last and next scan
// times, the PUT's refusals before anything is stored, the developer's capability on the PUT, and
// an unknown project in the routes' own words.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "util/time.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Requests go through call, which builds a new router over the shared state_ each time, so a PUT
// and a later GET share state but no router. Project R never gets a report, while add_scan gives S
// its reports, so the two stand for the never-scanned and the scanned case. The tests check the
// JSON answer, and those about storing also read the project row through cadence_of, because an
// answer that merely echoed the request would not prove a write.
std::string stamp(Clock::time_point when) { return util::time::format_rfc3339_millis(when); }

class RescanSettingsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither insert names a cadence, so both projects start with the column's default, which
        // the refusal test relies on being weekly.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('R', 'Repo', ''), ('S', 'Scanned', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('R', '/repo/r'), ('S', '/repo/s');");
    }

    // The local token is sent with every request; capability false leaves out just the capability
    // header, and an empty body also leaves out the content type. The project goes into the path
    // unescaped, so ids must be plain URL text.
    Response call(std::string method, const std::string& project, std::string body = {}, bool capability = true) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router,
                            testing::make_request(std::move(method),
                                                  "/api/v1/internal/project/" + project + "/rescan-settings", headers),
                            std::move(body));
    }
    // Stores the time text exactly as given, so a test can plant an unreadable one. The lock ends
    // with this function, before the next request needs the database.
    void add_scan(const std::string& id, const std::string& generated_at) {
        auto held = db::lock_db(*state_->db, "test::add_scan");
        ASSERT_TRUE(held);
        auto added = (*held)->execute(
            "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) "
            "VALUES (?1, 'S', ?2, 'full_scan', '[]', '[]', '{}')",
            id, generated_at);
        ASSERT_TRUE(added) << added.error();
    }
    std::string cadence_of(const std::string& project) {
        return testing::query_text(*state_, "SELECT repo_rescan_cadence FROM project WHERE id = '" + project + "'");
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(RescanSettingsRoutesTest, ANeverScannedProjectIsDueNowAndThePutAnswersTheStoredCadence) {
    // The answer carries whole milliseconds, so the lower bound is cut the same way: a next scan
    // taken at 12.3456 s reads back as 12.345 and would fall below an uncut bound. The upper bound
    // needs no cut, as cutting only lowers the value.
    const auto before = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
    const Response put = call("PUT", "R", R"({"cadence":"daily"})");
    const auto after = Clock::now();
    ASSERT_EQ(put.status(), 200) << put.http.body;
    const json answer = json::parse(put.http.body);
    // Searching backwards from position 0 is a prefix test. It runs on the raw text because
    // parsing would lose the member order.
    EXPECT_EQ(put.http.body.rfind(R"({"cadence":"daily","last_scan_at":null,"next_scan_at":")", 0), 0u) << put.http.body;
    const auto next = util::time::parse_rfc3339(answer["next_scan_at"].get<std::string>());
    ASSERT_TRUE(next);
    EXPECT_GE(*next, before);
    EXPECT_LE(*next, after);
    EXPECT_EQ(cadence_of("R"), "daily");

    const Response get = call("GET", "R", {}, false);
    ASSERT_EQ(get.status(), 200) << get.http.body;
    EXPECT_EQ(json::parse(get.http.body)["cadence"], "daily");
}

// The next scan is the last one plus the cadence's interval, never before now; manual has none.
TEST_F(RescanSettingsRoutesTest, NextScanFollowsTheLatestReadableFullScan) {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
    struct Case {
        const char* name;
        const char* cadence;
        std::chrono::hours ago;
        bool due_now;
        std::chrono::hours interval;
    };
    // Weekly after eight days is a day overdue, so due now; after two days it is five days ahead.
    // A month counts as 30 days, so ten days ago leaves twenty. The interval of manual is never
    // read.
    const Case cases[] = {
        {"weekly, eight days ago", "weekly", 8 * 24h, true, 7 * 24h},
        {"weekly, two days ago", "weekly", 2 * 24h, false, 7 * 24h},
        {"daily, 25 hours ago", "daily", 25h, true, 24h},
        {"daily, 3 hours ago", "daily", 3h, false, 24h},
        {"monthly, ten days ago", "monthly", 10 * 24h, false, 30 * 24h},
        {"manual keeps the last scan and has no next", "manual", 1h, false, 0h},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto last = now - c.ago;
        // The newest report is written with an offset that makes its text sort before an older
        // one's, and sits beside an unreadable one.
        add_scan("old" + std::to_string(index), stamp(last - 1h));
        // This text sorts after any that starts with a digit, so picking the greatest text would
        // choose it.
        add_scan("bad" + std::to_string(index), "yesterday");
        // With last at 12:00:00Z this writes 07:00:00.000-05:00, the same instant, while the older
        // report reads 11:00:00 and sorts later. Only a comparison of parsed times finds the
        // newest. The first 19 characters run up to the seconds.
        add_scan("new" + std::to_string(index++),
                 util::time::format_rfc3339_millis(last - 5h).substr(0, 19) + ".000-05:00");
        // The report above dropped the milliseconds, so the expected time drops them too; it is
        // expected back in the form stamp writes, not with the stored offset.
        const auto last_text = stamp(std::chrono::floor<std::chrono::seconds>(last));
        const auto before = Clock::now();
        const Response put = call("PUT", "S", json{{"cadence", c.cadence}, {"note", "ignored"}}.dump());
        ASSERT_EQ(put.status(), 200) << put.http.body;
        const json answer = json::parse(put.http.body);
        EXPECT_EQ(answer["cadence"], c.cadence);
        EXPECT_EQ(answer["last_scan_at"], last_text);
        // The string_view makes this compare characters; two const char pointers would compare
        // addresses.
        if (std::string_view(c.cadence) == "manual") {
            EXPECT_TRUE(answer["next_scan_at"].is_null());
        } else if (c.due_now) {
            const auto next = util::time::parse_rfc3339(answer["next_scan_at"].get<std::string>());
            ASSERT_TRUE(next);
            EXPECT_GE(*next, std::chrono::floor<std::chrono::milliseconds>(before));
        } else {
            EXPECT_EQ(answer["next_scan_at"], stamp(std::chrono::floor<std::chrono::seconds>(last) + c.interval));
        }
        // Without this, the daily report of 3 hours ago would remain the latest for the monthly
        // case, whose own is ten days old.
        auto held = db::lock_db(*state_->db, "test::clear");
        ASSERT_TRUE(held && (*held)->execute_batch("DELETE FROM drift_report;"));
    }
}

TEST_F(RescanSettingsRoutesTest, APutWithoutAValidCadenceIsRefusedAndChangesNothing) {
    // Wrong case, wrong type, null, a missing member and bodies that are not objects all have to
    // end in the same message.
    const char* bodies[] = {R"({"cadence":"Daily"})", R"({"cadence":"DAILY"})", R"({"cadence":5})",
                            R"({"cadence":null})",    R"({"other":"daily"})",   R"(["daily"])",
                            R"("daily")",             R"({})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const Response refused = call("PUT", "R", body);
        ASSERT_EQ(refused.status(), 400) << refused.http.body;
        const json error = json::parse(refused.http.body)["error"];
        EXPECT_EQ(error["code"], "VALIDATION_ERROR");
        EXPECT_EQ(error["message"], "cadence must be one of manual, daily, weekly, monthly");
        EXPECT_EQ(cadence_of("R"), "weekly");
    }
    // The cadence is the developer's: without the page's capability nothing is stored.
    const Response no_capability = call("PUT", "R", R"({"cadence":"manual"})", false);
    // The body is valid here, so the missing capability is the only reason left to refuse it.
    EXPECT_EQ(no_capability.status(), 403) << no_capability.http.body;
    EXPECT_EQ(cadence_of("R"), "weekly");
}

TEST_F(RescanSettingsRoutesTest, AnUnknownProjectIsNotFoundInTheRoutesOwnWords) {
    // The first pair spells out its type so that the list's element type can be deduced; the
    // second then converts to it.
    for (const auto& [method, body] : {std::pair<const char*, const char*>{"GET", ""}, {"PUT", R"({"cadence":"daily"})"}}) {
        SCOPED_TRACE(method);
        const Response missing = call(method, "X", body);
        ASSERT_EQ(missing.status(), 404) << missing.http.body;
        EXPECT_EQ(json::parse(missing.http.body)["error"]["message"], "project X not found");
    }
}

}  // namespace
}  // namespace kestrune::api
