// The recorder tests' fixture: a temporary home whose ~/.kestrune files point at a fake local
// API, and a helper that runs one recorder command through `sh -c` the way an agent does.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {

inline constexpr char kProject[] = "proj-1";

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(api.port(), 0);
        write_program_files(home.path(), api.port());
    }

public:
    // Runs the command with `input` on stdin; the run must end quietly with status 0.
    ShellRun run(const std::string& command, std::string_view input) {
        ShellRun result = run_shell(command, input, home.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result;
    }

    // The hook readers print their fallback once their 400 ms budget runs out, which a loaded machine
    // can cause on its own; a run whose output is not `expected` is tried again, twice at most,
    // before its output counts.
    std::string run_expecting(const std::string& command, std::string_view input, const std::string& expected) {
        std::string out;
        for (int attempt = 0; attempt < 3; ++attempt) {
            out = run(command, input).out;
            if (out == expected) break;
        }
        return out;
    }

    // Runs the agent's recorder for the event and answers the one request it made, if any.
    std::optional<HookRequest> post(std::string_view agent, std::string_view event, std::string_view input,
                                    std::string expected_out = "") {
        const auto command = command_for(agent, event);
        if (!command) {
            ADD_FAILURE() << "no command for " << agent << " " << event;
            return std::nullopt;
        }
        const std::size_t before = api.received().size();
        const ShellRun result = run(*command, input);
        EXPECT_EQ(result.out, expected_out);
        const auto requests = api.received();
        EXPECT_LE(requests.size(), before + 1);
        if (requests.size() == before) return std::nullopt;
        return requests.back();
    }

    // The payload of the request the run made; null when it posted nothing.
    nlohmann::json payload(std::string_view agent, std::string_view event, std::string_view input,
                           std::string expected_out = "") {
        const auto request = post(agent, event, input, std::move(expected_out));
        if (!request) return nullptr;
        return request->json.value("payload", nlohmann::json());
    }

    static std::optional<std::string> command_for(std::string_view agent, std::string_view event) {
        using namespace integrations::recorder;
        if (event == "session_start") return session_recorder_command(kProject, agent);
        if (event == "subagent_start") return subagent_recorder_command(kProject, agent);
        return recorder_command(kProject, agent, event);
    }

    TempFolder home{"recorder-home"};
    TempFolder work{"recorder-work"};
    FakeLocalApi api;
};

}  // namespace kestrune::testing
