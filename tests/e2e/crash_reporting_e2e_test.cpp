// Crash reporting of the running program against a fake ingest on 127.0.0.1: the crash-test
// panic arrives once, carrying the install id, reports leave scrubbed of the home folder, the
// program runs on, and the page's switch stops reports at once and forgets the id.
#include <gtest/gtest.h>

#include "support/fake_ingest.hpp"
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
    RunningProgram app(home_, crash_test_after(2s));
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
    EXPECT_TRUE(ingest_.received().empty());
}

}  // namespace
}  // namespace kestrune::e2e
