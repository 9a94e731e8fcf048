// The page's log records and the diagnostic export through the running program: a record the page
// sends lands in the day's log file with its API call taken apart, and the export saves that file
// and the system description where the (injected) save dialog says.
#include <algorithm>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "support/running_program.hpp"
#include "support/zip_archive.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class DiagnosticsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        fs::create_directories(saves_);
    }

    // Starts the export as the page does; its dialog then waits for an answer.
    std::future<std::optional<ClientResponse>> start_export() {
        return std::async(std::launch::async, [this] { return app_.ipc("export_diagnostic_logs"); });
    }
    // The id of the dialog open now, waiting for it to open.
    std::uint64_t open_dialog() {
        std::uint64_t id = 0;
        EXPECT_TRUE(poll_until([&] {
            const auto listed = nlohmann::json::parse(app_.ipc("__shell/dialog")->body);
            for (const auto& shown : listed["shown"]) {
                if (shown["open"] == true) id = shown["id"].get<std::uint64_t>();
            }
            return id != 0;
        }));
        return id;
    }
    std::optional<ClientResponse> answer(std::uint64_t id, nlohmann::json choice) {
        choice["id"] = id;
        return app_.ipc("__shell/dialog", choice.dump());
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    fs::path saves_ = home_.root() / "saves";
};

TEST_F(DiagnosticsE2eTest, APageRecordIsLoggedAndExportedWithTheDaysLog) {
    const std::string route_message = "request failed GET /api/v1/projects/{id}/phases 500";
    auto logged = app_.ipc("log_from_frontend", R"({"level":"error","target":"ui.api","message":"request failed",
        "fields":{"method":"GET","path":"/api/v1/projects/p-1/phases?cursor=abc","status":500,"duration_ms":12.5,"attempt":2}})");
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->status, 200) << logged->body;
    EXPECT_EQ(logged->body, "null");

    std::vector<nlohmann::json> records;
    ASSERT_TRUE(poll_until([&] { return !(records = home_.log_records_with_message(route_message)).empty(); }));
    const auto& record = records.front();
    EXPECT_EQ(record["level"], "ERROR");
    EXPECT_EQ(record["target"], "kestrune::frontend");
    EXPECT_EQ(record["fields"], nlohmann::json::parse(R"({"message":"request failed GET /api/v1/projects/{id}/phases 500",
        "js_target":"ui.api","method":"GET","path":"/api/v1/projects/p-1/phases","route":"/api/v1/projects/{id}/phases",
        "status":500,"duration_ms":13,"fields":"{\"attempt\":2}"})"));

    const fs::path target = saves_ / "diagnostics.zip";
    auto exporting = start_export();
    auto answered = answer(open_dialog(), {{"path", target.string()}});
    ASSERT_TRUE(answered.has_value());
    ASSERT_EQ(answered->status, 200) << answered->body;
    auto exported = exporting.get();
    ASSERT_TRUE(exported.has_value());
    ASSERT_EQ(exported->status, 200) << exported->body;
    EXPECT_EQ(exported->body, nlohmann::json(target.string()).dump());

    auto entries = read_zip(read_text(target));
    ASSERT_TRUE(entries.has_value());
    // The file of the day the record was written, which a run past midnight (UTC) ends after.
    const std::string day_file = "kestrune.log." + record["timestamp"].get<std::string>().substr(0, 10);
    std::map<std::string, std::string> by_name;
    for (const auto& entry : *entries) by_name[entry.name] = entry.content;
    ASSERT_TRUE(by_name.contains(day_file)) << "no " << day_file;
    EXPECT_NE(by_name[day_file].find(route_message), std::string::npos);
    EXPECT_EQ(entries->back().name, "system_info.json");
    auto info = nlohmann::ordered_json::parse(entries->back().content);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "arch", "log_dir", "os", "timestamp"}));
    EXPECT_EQ(info["log_dir"], home_.log_dir().string());
    EXPECT_EQ(file_mode(target), 0600u);

    auto shown = nlohmann::json::parse(app_.ipc("__shell/dialog")->body)["shown"];
    ASSERT_EQ(shown.size(), 1u);
    const std::string name = shown[0]["file_name"];
    ASSERT_TRUE(name.starts_with("kestrune-logs-") && name.ends_with(".zip")) << name;
    const std::string seconds = name.substr(14, name.size() - 18);
    EXPECT_TRUE(!seconds.empty() && seconds[0] != '0' && std::all_of(seconds.begin(), seconds.end(), ::isdigit)) << name;
    EXPECT_EQ(shown[0]["filters"], nlohmann::json::parse(R"([{"name":"ZIP Archive","extensions":["zip"]}])"));
    EXPECT_TRUE(poll_until([&] { return !home_.log_records_with_message("diagnostic logs exported").empty(); }));
}

TEST_F(DiagnosticsE2eTest, ACancelledOrRemoteChoiceWritesNothing) {
    struct Case {
        nlohmann::json answer;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {{{"cancel", true}}, 200, "null"},
        {{{"location", "smb://nas/share/logs.zip"}}, 400, "invalid save path"},
    };
    for (const auto& c : cases) {
        auto exporting = start_export();
        ASSERT_EQ(answer(open_dialog(), c.answer)->status, 200) << c.answer;
        auto exported = exporting.get();
        ASSERT_TRUE(exported.has_value());
        EXPECT_EQ(exported->status, c.status) << c.answer;
        EXPECT_EQ(exported->body, c.body);
    }
    EXPECT_TRUE(fs::is_empty(saves_));
}

// An answer meant for a dialog that is gone is refused; it never saves the next export anywhere.
TEST_F(DiagnosticsE2eTest, ALateAnswerNeverReachesTheNextDialog) {
    auto first = start_export();
    const auto first_id = open_dialog();
    ASSERT_EQ(answer(first_id, {{"cancel", true}})->status, 200);
    EXPECT_EQ(first.get()->body, "null");

    auto late = answer(first_id, {{"path", (saves_ / "late.zip").string()}});
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->status, 409);
    EXPECT_EQ(late->body, "dialog " + std::to_string(first_id) + " is not open: it was answered, timed out or never shown");

    auto second = start_export();
    const auto second_id = open_dialog();
    EXPECT_NE(second_id, first_id);
    EXPECT_TRUE(fs::is_empty(saves_)) << "the refused answer saved the second export";
    ASSERT_EQ(answer(second_id, {{"path", (saves_ / "second.zip").string()}})->status, 200);
    EXPECT_EQ(second.get()->status, 200);
    EXPECT_TRUE(fs::exists(saves_ / "second.zip"));
    EXPECT_FALSE(fs::exists(saves_ / "late.zip"));
}

// A busy day's request lines never crowd the day's warnings out of its log file, even when the
// file's cap is small enough for the flood to fill it many times over.
TEST(DayLogUnderLoadE2eTest, AWarningAfterAFloodOfRequestsStillLandsInTheDaysLog) {
    constexpr int kFlood = 1500;  // about 500 KB of request lines, eight times the cap
    ProgramHome home;
    RunningProgram app(home, ProgramOptions::with_env({{"KESTRUNE_LOG_MAX_BYTES", "65536"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto client = app.connect();
    for (int i = 0; i < kFlood; ++i) {
        auto answer = client->request("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(answer && answer->status == 200) << "request " << i;
    }
    auto refused = app.get("/api/v1/after-the-flood");
    ASSERT_TRUE(refused.has_value());
    ASSERT_GE(refused->status, 400);

    const std::string warned = "request rejected GET /api/v1/after-the-flood " + std::to_string(refused->status);
    EXPECT_TRUE(poll_until([&] {
        for (const auto& record : home.log_records()) {
            if (record.value("level", "") == "WARN" && record["fields"].value("message", "").starts_with(warned)) return true;
        }
        return false;
    })) << "the warning after the flood is not in the day's log";
}

}  // namespace
}  // namespace kestrune::e2e
