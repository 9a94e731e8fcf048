// The ways the program reaches its crash-report client: log records, panicking threads, a
// process ending in std::terminate, and the tags that describe the process.
#include "services/crash_report/hub.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "logging/report_fingerprint.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"
#include "support/eventually.hpp"
#include "support/fake_ingest.hpp"

namespace kestrune::services::crash_report {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CrashReportHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ingest_.running());
        CRASH_REPORTING_ACTIVE.store(true);
        client_ = Client::create(crash_report_options(parse_dsn(ingest_.dsn()), std::nullopt));
        bind_client(client_);
    }
    void TearDown() override {
        bind_client(nullptr);
        core::set_panic_hook(nullptr);
        std::set_terminate(previous_terminate_);
        switch_crash_reporting_off();
    }

    testing::FakeIngest ingest_;
    std::shared_ptr<Client> client_;
    std::terminate_handler previous_terminate_ = std::get_terminate();
};

logging::Record record(logging::Level level, std::string target, std::string message) {
    logging::Record r{level, std::move(target), std::move(message), {}, {}, std::chrono::system_clock::now()};
    r.fields.emplace_back("path_count", std::int64_t{3});
    return r;
}

TEST_F(CrashReportHubTest, ErrorRecordsBecomeEventsAndWarningsTheirBreadcrumbs) {
    auto output = crash_report_log_output(client_);
    output->on_record(record(logging::Level::Info, "kestrune_lib::boot", "boot complete"));
    output->on_record(record(logging::Level::Warn, "kestrune_lib::watch", "watcher lagging"));
    output->on_record(record(logging::Level::Error, kPanicTarget.data(), "thread panicked"));
    output->on_record(record(logging::Level::Error, "kestrune_lib::db", "database locked"));
    const auto got = ingest_.wait_for(1);
    ASSERT_TRUE(client_->flush(5s));
    ASSERT_EQ(ingest_.received().size(), 1u) << "only the ERROR record outside the panic target is an event";
    const json& event = got[0].event;
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["logger"], "kestrune_lib::db");
    EXPECT_EQ(event["message"]["formatted"], "database locked");
    EXPECT_EQ(event["extra"]["path_count"], 3);
    ASSERT_EQ(event["breadcrumbs"]["values"].size(), 1u);
    const json& crumb = event["breadcrumbs"]["values"][0];
    EXPECT_EQ(crumb["level"], "warning");
    EXPECT_EQ(crumb["category"], "kestrune_lib::watch");
    EXPECT_EQ(crumb["message"], "watcher lagging");
}

TEST_F(CrashReportHubTest, ARecordInsideAFingerprintScopeIsGroupedByIt) {
    auto output = crash_report_log_output(client_);
    {
        logging::ReportFingerprintScope scope({"frontend", "ui", "GET", "/api/v1/projects/:id", "500"});
        output->on_record(record(logging::Level::Error, "kestrune::frontend", "load failed GET /api/v1/projects/:id 500"));
    }
    output->on_record(record(logging::Level::Error, "kestrune::frontend", "plain"));
    const auto got = ingest_.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event["fingerprint"], (json{"frontend", "ui", "GET", "/api/v1/projects/:id", "500"}));
    EXPECT_FALSE(got[1].event.contains("fingerprint"));
}

TEST_F(CrashReportHubTest, APanickingThreadGivesOneFatalEventAndALogRecord) {
    install_panic_capture();
    set_cohort_tag();
    logging::Capture capture;
    ASSERT_TRUE(core::spawn_detached_thread("kestrune-crash-test", core::default_thread_stack_bytes(),
                                            [] { core::panic("crash-test panic requested via KESTRUNE_CRASH_TEST"); }));
    const auto got = ingest_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    const json& event = got[0].event;
    EXPECT_EQ(event["level"], "fatal");
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "panic");
    EXPECT_EQ(exception["value"], "crash-test panic requested via KESTRUNE_CRASH_TEST");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_EQ(event["extra"]["thread"], "kestrune-crash-test");
    EXPECT_EQ(event["tags"]["cohort"], "general");
    // The stack the panic was thrown from, as module file names and offsets: no folder anywhere.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const json& frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const json& f) { return f.value("package", "") == program; }))
        << frames.dump();
    EXPECT_EQ(exception["stacktrace"].dump().find('/'), std::string::npos);
    EXPECT_EQ(event["debug_meta"]["images"].dump().find('/'), std::string::npos);
    // The report is queued before the record is logged, so the record may still be on its way.
    ASSERT_TRUE(kestrune::testing::eventually([&] { return !capture.find("thread panicked").empty(); }, 5s));
    const auto logged = capture.find("thread panicked");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::Error);
}

TEST_F(CrashReportHubTest, ExitTagsDescribeHowTheProcessEnds) {
    struct Case {
        bool session_end;
        bool installer;
        json tags;
    };
    const Case cases[] = {
        {false, false, {{"phase", "exit"}, {"exit_origin", "requested"}}},
        {true, false, {{"phase", "exit"}, {"exit_origin", "session_end"}}},
        {false, true, {{"phase", "exit"}, {"exit_origin", "requested"}, {"exit_trigger", "updater_installer"}}},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        client_ = Client::create(crash_report_options(parse_dsn(ingest_.dsn()), std::nullopt));
        bind_client(client_);
        if (c.installer) set_exit_trigger_tag();
        set_exit_phase_tags(c.session_end);
        client_->capture_event({{"level", "error"}});
        const auto got = ingest_.wait_for(++sent);
        ASSERT_EQ(got.size(), sent);
        EXPECT_EQ(got.back().event["tags"], c.tags);
    }
}

// std::terminate ends the process, so it runs in a child; the ingest lives in this process.
TEST_F(CrashReportHubTest, TerminateSendsALastEventBeforeTheProcessAborts) {
    const std::string dsn = ingest_.dsn();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto client = Client::create(crash_report_options(parse_dsn(dsn), std::nullopt));
        bind_client(client);
        install_panic_capture();
        try {
            throw std::logic_error("invariant broken in the main loop");
        } catch (...) {
            std::terminate();
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    const auto got = ingest_.wait_for(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    const json& exception = got[0].event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "terminate");
    EXPECT_EQ(exception["value"], "invariant broken in the main loop");
    EXPECT_EQ(got[0].event["level"], "fatal");
}

}  // namespace
}  // namespace kestrune::services::crash_report
