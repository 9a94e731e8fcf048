// An agent's Write call as Claude Code's installed recorder command reports it, run as the agent
// runs it (through /bin/sh -c with the call on standard input); the command ends with 0 whatever its
// call met.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/recorder/hook_harness.hpp"
#include "integrations/recorder/recorder_command.hpp"

namespace kestrune::e2e {

inline void recorder_write(const std::string& project_id, const std::string& session, const std::filesystem::path& file,
                           const std::filesystem::path& cwd, const std::filesystem::path& home) {
    const auto recorder = integrations::recorder::recorder_command(project_id, "claude", "post_tool_use");
    ASSERT_TRUE(recorder);
    const nlohmann::json call{{"session_id", session},
                              {"hook_event_name", "PostToolUse"},
                              {"tool_name", "Write"},
                              {"tool_input", {{"file_path", file.string()}}},
                              {"cwd", cwd.string()}};
    const auto run = testing::run_shell(*recorder, call.dump(), home);
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace kestrune::e2e
