// A stand-in for an agent that writes its own file while the program edits it, as the agents do:
// read the file, change the value, write a new file beside it and rename it over. It writes in the
// narrowest moment the program's write has, just before that write puts its file in place.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/confined_fs.hpp"

namespace kestrune::testing {

// While the guard lives: before each of the program's first `times` writes of `file`, the agent's
// `edit` of the file's value (an empty object when missing) lands. `puts` counts the program's
// writes of `file`.
inline platform::BeforePutInPlace agent_writes_before_puts(std::filesystem::path file, std::function<void(nlohmann::json&)> edit,
                                                           int times, int& puts) {
    namespace fs = std::filesystem;
    return platform::BeforePutInPlace([file = std::move(file), edit = std::move(edit), times, &puts](const fs::path& target) {
        if (target != file || puts++ >= times) return;
        nlohmann::json value = nlohmann::json::object();
        if (std::ifstream in(file, std::ios::binary); in) {
            std::ostringstream text;
            text << in.rdbuf();
            value = nlohmann::json::parse(text.str(), nullptr, true, true);
        }
        edit(value);
        const fs::path beside = file.string() + ".agent-tmp";
        std::ofstream(beside, std::ios::binary | std::ios::trunc) << value.dump(2);
        fs::rename(beside, file);
    });
}

// The edit Claude Code makes when the developer grants a permission in a running session.
inline std::function<void(nlohmann::json&)> granting(std::string permission) {
    return [permission = std::move(permission)](nlohmann::json& value) {
        value["permissions"]["allow"].push_back(permission);
    };
}

}  // namespace kestrune::testing
