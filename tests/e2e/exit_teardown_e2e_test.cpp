// Ending the real program from outside: SIGTERM and SIGHUP (what the end of a desktop session
// sends) take the session-end teardown, which stops the workers, removes the manifest and ends the
// process with code 0; SIGINT is a requested quit.
#include <csignal>

#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

// Index of the first record at or after `from` with this message, or none.
std::optional<std::size_t> find_from(const std::vector<nlohmann::json>& records, std::size_t from,
                                     const std::string& message) {
    for (std::size_t i = from; i < records.size(); ++i) {
        if (records[i].contains("fields") && records[i]["fields"].value("message", "") == message) return i;
    }
    return std::nullopt;
}

TEST(ExitTeardownE2e, ExitSignalsRunTheTeardownInOrderAndEndWithCodeZero) {
    struct Case {
        const char* name;
        int signal;
        const char* origin;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, "session_end"},
        {"SIGHUP", SIGHUP, "session_end"},
        {"SIGINT", SIGINT, "requested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        RunningProgram app(home, ProgramOptions::with_env({{"KESTRUNE_MANIFEST_GUARD_PERIOD_MS", "200"}}));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_TRUE(fs::exists(home.manifest()));

        app.signal(c.signal);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
        EXPECT_FALSE(fs::exists(home.manifest())) << "the manifest outlived the program";

        const auto records = home.log_records();
        const auto start = find_from(records, 0, "app exit: teardown starting");
        ASSERT_TRUE(start.has_value()) << app.stderr_text();
        EXPECT_EQ(records[*start]["fields"]["origin"], c.origin);
        const auto stopped = find_from(records, *start, "background tasks stopped at app exit");
        ASSERT_TRUE(stopped.has_value()) << "workers stopped before the teardown started, or never";
        const std::string tasks = records[*stopped]["fields"].value("tasks", "");
        EXPECT_NE(tasks.find("\"kestrune-manifest-guard\""), std::string::npos) << tasks;
        // Boot started the entities-changed worker, and the teardown stops it with the others.
        EXPECT_NE(tasks.find("\"kestrune-entity-events\""), std::string::npos) << tasks;
        // The WAL's checkpoints run beside the commits until the exit.
        EXPECT_NE(tasks.find("\"kestrune-wal-checkpoints\""), std::string::npos) << tasks;
        EXPECT_EQ(tasks.front(), '[');
        EXPECT_EQ(tasks.back(), ']');
        // The guard is stopped first, so it cannot write the manifest back after its removal.
        EXPECT_TRUE(find_from(records, *stopped, "manifest removed").has_value());
        const auto ended_by_itself =
            find_from(records, *stopped,
                      "exit without an exit request (the session ended: SIGTERM or SIGHUP); "
                      "ending the process instead of returning to the finished event loop");
        EXPECT_EQ(ended_by_itself.has_value(), std::string(c.origin) == "session_end");
        if (ended_by_itself) {
            EXPECT_EQ(records[*ended_by_itself]["level"], "INFO") << "a session end is no fault";
        }
        // A Linux program speaks of its own signals, never of another system's window messages.
        for (const auto& record : records) EXPECT_EQ(record.dump().find("WM_"), std::string::npos) << record.dump();
    }
}

}  // namespace
}  // namespace kestrune::e2e
