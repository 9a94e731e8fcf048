// A stand-in for an agent that writes its own file while the program edits it, as the agents do:
// read the file, change the value, write a new file beside it and rename it over. It writes in the
// narrowest moment the program's write has, just before that write puts its file in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/confined_fs.hpp"
#include "project_files.hpp"

namespace kestrune::integrations::test {

// While the guard lives: before each of the program's first `times` writes of `file`, the agent's
// `edit` of the file's value (an empty object when missing) lands. `puts` counts the program's
// writes of `file`.
inline platform::BeforePutInPlace agent_writes_before_puts(fs::path file, std::function<void(nlohmann::json&)> edit,
                                                           int times, int& puts) {
    return platform::BeforePutInPlace([file = std::move(file), edit = std::move(edit), times, &puts](const fs::path& target) {
        if (target != file || puts++ >= times) return;
        nlohmann::json value = fs::exists(file) ? nlohmann::json::parse(content_of(file), nullptr, true, true)
                                                : nlohmann::json::object();
        edit(value);
        put(file.string() + ".agent-tmp", value.dump(2));
        fs::rename(file.string() + ".agent-tmp", file);
    });
}

// The edit Claude Code makes when the developer grants a permission in a running session.
inline std::function<void(nlohmann::json&)> granting(std::string permission) {
    return [permission = std::move(permission)](nlohmann::json& value) {
        value["permissions"]["allow"].push_back(permission);
    };
}

}  // namespace kestrune::integrations::test
