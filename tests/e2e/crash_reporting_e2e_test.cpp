// Crash reporting of the running program against a fake ingest on 127.0.0.1: the crash-test
// panic arrives once, carrying the install id and its stack as module offsets, reports leave
// scrubbed of the home folder and of every activated project's folder (wherever it is), a native
// crash is reported at the next start, the program runs on after a panic, and the page's switch
// stops reports at once and forgets the id.
#include <algorithm>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/fake_ingest.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

constexpr const char* kPanicMessage = "crash-test panic requested via KESTRUNE_CRASH_TEST";

class CrashReportingE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ingest_.running()); }

    ProgramOptions crash_test_after(std::chrono::milliseconds delay) const {
        return ProgramOptions::with_env({{"SENTRY_DSN", ingest_.dsn()},
                                         {"KESTRUNE_CRASH_TEST", "panic"},
                                         {"KESTRUNE_CRASH_TEST_DELAY_MS", std::to_string(delay.count())}});
    }
    fs::path crash_folder() const { return home_.home() / ".local" / "state" / "kestrune" / "crashes"; }
    fs::path prefs_file() const { return home_.home() / ".local" / "share" / "dev.kestrune.desktop" / "app-prefs.json"; }
    nlohmann::json prefs() const { return nlohmann::json::parse(read_text(prefs_file()), nullptr, false); }

    FakeIngest ingest_;
    ProgramHome home_;
};

TEST_F(CrashReportingE2eTest, CrashTestPanicArrivesOnceScrubbedWithTheInstallIdAndTheProgramRunsOn) {
    RunningProgram app(home_, crash_test_after(200ms));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto got = ingest_.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << app.stderr_text();

    const auto& event = got[0].event;
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["value"], kPanicMessage);
    EXPECT_EQ(event["extra"]["thread"], "kestrune-crash-test");
    EXPECT_EQ(event["release"], "kestrune@1.0.8");
    EXPECT_EQ(event["user"], (nlohmann::json{{"id", prefs()["install_id"]}}));
    EXPECT_EQ(got[0].body.find(home_.root().string()), std::string::npos) << got[0].body;
    const auto& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.value("package", "") == "kestrune"; }))
        << frames.dump();

    auto health = app.get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"status":"ok"})");

    // A page error naming a file in the home folder leaves with the folder as "~".
    const std::string page_error = R"({"level":"error","target":"ui","message":"could not open )" +
                                   home_.home().string() + R"(/work/notes.txt"})";
    ASSERT_EQ(app.ipc("log_from_frontend", page_error)->status, 200);
    got = ingest_.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event["message"]["formatted"], "could not open ~/work/notes.txt");
    EXPECT_EQ(got[1].body.find(home_.root().string()), std::string::npos) << got[1].body;

    auto off = app.ipc("set_crash_reporting", R"({"enabled":false})");
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->status, 200);
    EXPECT_EQ(off->body, "false");
    EXPECT_EQ(prefs()["crash_reporting_enabled"], false);
    EXPECT_FALSE(prefs().contains("install_id"));
    EXPECT_EQ(app.ipc("get_crash_reporting_install_id")->body, "null");

    // Off at once: the same error no longer becomes a report, not even one queued for exit.
    ASSERT_EQ(app.ipc("log_from_frontend", page_error)->status, 200);
    EXPECT_EQ(app.stop(), 0);
    EXPECT_EQ(ingest_.received().size(), 2u);
}

TEST_F(CrashReportingE2eTest, ReportingSwitchedOffBeforeThePanicSendsNothing) {
    // Long enough for a boot on a busy machine (a new home migrates its databases first).
    RunningProgram app(home_, crash_test_after(6s));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto off = app.ipc("set_crash_reporting", R"({"enabled":false})");
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->body, "false");

    // The panic is logged after its report was taken or dropped.
    ASSERT_TRUE(poll_until([&] { return !home_.log_records_with_message("thread panicked").empty(); }))
        << app.stderr_text();
    auto health = app.get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(app.stop(), 0);
    const auto received = ingest_.received();
    EXPECT_TRUE(received.empty()) << received.front().body;
}

// A project folder outside the home folder is no path the generic scrubbing knows: once activated,
// the program remembers it, and no report names it, in its texts or in its grouping.
TEST_F(CrashReportingE2eTest, AnActivatedProjectOutsideHomeNeverLeavesInAReport) {
    testing::GitRepo repo(home_.root() / "srv" / "acme-app");
    repo.write("src/app.c", "int main(void) { return 0; }\n");
    repo.commit_all("first");
    const std::string root = repo.dir().string();
    ASSERT_FALSE(root.starts_with(home_.home().string()));

    RunningProgram app(home_, ProgramOptions::with_env({{"SENTRY_DSN", ingest_.dsn()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    {
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        ASSERT_TRUE(conn->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('acme', 'Acme', '');"
                                        "INSERT INTO repo_connection (project_id, path) VALUES ('acme', '" + root + "');"));
    }
    auto activated = testing::activate_as_page(app, "acme");
    ASSERT_TRUE(activated.has_value());
    ASSERT_EQ(activated->status, 200) << activated->body;

    // The page reports a failed call about a file of the project, under a target naming the folder.
    const nlohmann::json page_error = {
        {"level", "error"},
        {"target", root},
        {"message", "could not open " + root + "/src/app.c"},
        {"fields", {{"method", "GET"}, {"path", "/api/v1/internal/project/acme/phases"}, {"status", 500}, {"where", root}}}};
    ASSERT_EQ(app.ipc("log_from_frontend", page_error.dump())->status, 200);
    auto got = ingest_.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << app.stderr_text();
    const auto& event = got[0].event;
    EXPECT_TRUE(event["message"]["formatted"].get<std::string>().starts_with("could not open <project>/src/app.c"))
        << event["message"].dump();
    ASSERT_TRUE(event.contains("fingerprint")) << event.dump();
    EXPECT_EQ(event["fingerprint"][1], "<project>");
    EXPECT_EQ(got[0].body.find(root), std::string::npos) << got[0].body;
    EXPECT_EQ(got[0].body.find("acme-app"), std::string::npos) << got[0].body;
    EXPECT_EQ(got[0].body.find(home_.root().string()), std::string::npos) << got[0].body;
}

// A native crash cannot report itself: it leaves a record of module offsets, and the next start
// sends it (once) and removes it.
TEST_F(CrashReportingE2eTest, ANativeCrashIsReportedAtTheNextStartWithoutPaths) {
    {
        // Wherever boot has got to when the thread crashes, the handler is in place before it.
        RunningProgram crashing(home_, ProgramOptions::with_env({{"SENTRY_DSN", ingest_.dsn()},
                                                                 {"KESTRUNE_CRASH_TEST", "segfault"},
                                                                 {"KESTRUNE_CRASH_TEST_DELAY_MS", "3000"}}));
        EXPECT_EQ(crashing.wait_exit(60s), 128 + SIGSEGV) << crashing.stderr_text();
    }
    ASSERT_TRUE(fs::is_directory(crash_folder()));
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(crash_folder())) records.push_back(entry.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].filename().string().starts_with("native-crash-"));
    EXPECT_EQ(file_mode(records[0]), 0600u);
    EXPECT_TRUE(ingest_.received().empty()) << "a dying process sends nothing";

    RunningProgram next(home_, ProgramOptions::with_env({{"SENTRY_DSN", ingest_.dsn()}}));
    ASSERT_TRUE(next.wait_booted()) << next.stderr_text();
    auto got = ingest_.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << next.stderr_text();
    const auto& event = got[0].event;
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "kestrune@1.0.8");
    EXPECT_EQ(event["extra"]["thread"], "kestrune-crash-");
    EXPECT_EQ(event["user"], (nlohmann::json{{"id", prefs()["install_id"]}}));
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["value"], "the program was ended by SIGSEGV (segmentation fault)");
    const auto& frames = exception["stacktrace"]["frames"];
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.value("package", "") == "kestrune"; }))
        << frames.dump();
    EXPECT_EQ(exception["stacktrace"].dump().find('/'), std::string::npos) << exception.dump();
    EXPECT_EQ(got[0].body.find(home_.root().string()), std::string::npos) << got[0].body;
    EXPECT_TRUE(fs::is_empty(crash_folder())) << "a reported record is removed";
    EXPECT_TRUE(poll_until([&] { return !home_.log_records_with_message("native crash of an earlier run found").empty(); }));

    // Reported once: a third start finds nothing to send.
    EXPECT_EQ(next.stop(), 0);
    RunningProgram third(home_, ProgramOptions::with_env({{"SENTRY_DSN", ingest_.dsn()}}));
    ASSERT_TRUE(third.wait_booted()) << third.stderr_text();
    EXPECT_EQ(third.stop(), 0);
    EXPECT_EQ(ingest_.received().size(), 1u);
}

}  // namespace
}  // namespace kestrune::e2e
