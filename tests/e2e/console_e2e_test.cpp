// The real program started with its standard output and error on a pipe nobody reads: health and
// hook calls keep their answers, and the lines the console could not take are counted in the day
// log once it is read again.
#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::testing {
namespace {

// Each call leaves several debug lines on the console: a few hundred calls fill a pipe's 64 KiB
// many times over.
constexpr int kRounds = 1500;
constexpr int kCallTimeoutSeconds = 5;
const std::string kStalled = "console output is not being read; its lines are dropped and counted until it takes them again";
const std::string kDroppedSuffix = "console lines were dropped while the console was not read";

TEST(ConsoleE2eTest, ACallAnswersWhileTheConsoleIsNotReadAndTheDroppedLinesAreCounted) {
    ProgramHome home;
    home.env()["KESTRUNE_LOG"] = "debug";
    ProgramOptions options;
    options.console_on_unread_pipe = true;
    RunningProgram app(home, options);
    // The manifest names the port as soon as the program listens, before its databases are open.
    ASSERT_TRUE(app.wait_booted()) << "the program did not start";

    const std::string hook_body = R"({"project_id":"nope","agent":"claude","event":"PostToolUse","payload":{}})";
    const std::map<std::string, std::string> hook_headers{{"X-Kestrune-Local-Token", app.api_token()},
                                                          {"Content-Type", "application/json"}};
    int unanswered = 0;
    for (int i = 0; i < kRounds && unanswered == 0; ++i) {
        auto health = app.request("GET", "/api/v1/health", {}, "", kCallTimeoutSeconds);
        auto hook = app.request("POST", "/api/v1/internal/hook/tool-use", hook_headers, hook_body, kCallTimeoutSeconds);
        if (!health || health->status != 200) ++unanswered;
        if (!hook || hook->status != 404) ++unanswered;
        if (unanswered) ADD_FAILURE() << "no answer in round " << i << " of " << kRounds;
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(home.log_records_with_message(kStalled).size(), 1u) << "one notice for the one stall";

    // Read again, the console takes lines, and the day log says how many it missed.
    std::uint64_t counted = 0;
    const bool told = poll_until([&] {
        (void)app.read_console();
        (void)app.get("/api/v1/health");
        for (const auto& record : home.log_records()) {
            const auto& fields = record["fields"];
            if (fields.value("message", "").ends_with(kDroppedSuffix)) counted += fields.value("dropped_lines", 0ull);
        }
        return counted > 0;
    });
    EXPECT_TRUE(told) << "no count of the console's dropped lines in the day log";
}

}  // namespace
}  // namespace kestrune::testing
