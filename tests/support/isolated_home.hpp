// Test support: environment variables set for a scope, and a temporary folder standing in for the
// user's HOME and XDG folders.
//
// `IsolatedHome` points HOME at "<root>/home", XDG_DATA_HOME and XDG_STATE_HOME at the default
// places inside it, and XDG_RUNTIME_DIR at "<root>/runtime"; it restores the previous values and
// removes the folder on destruction. The environment is process-wide: one per test at a time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace kestrune::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // Sets (or with none, unsets) a variable until destruction.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class IsolatedHome {
public:
    IsolatedHome() : folder_("home") {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(root() / "runtime");
        env_.set("HOME", home().string());
        env_.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
        env_.set("XDG_STATE_HOME", (home() / ".local" / "state").string());
        env_.set("XDG_RUNTIME_DIR", (root() / "runtime").string());
        // Secrets stay in this home's file store, never in the desktop's keyring of whoever runs the
        // tests (the credential store asks the bus once per process).
        env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path home() const { return folder_ / "home"; }
    ScopedEnv& env() { return env_; }

private:
    // Declared first: the variables are restored before the folder they named is removed.
    TempFolder folder_;
    ScopedEnv env_;
};

}  // namespace kestrune::testing
