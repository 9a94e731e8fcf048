// The verified update check: fetch the channel's manifest and signature, verify them against the
// built-in key, fetch the manifest once more as the installer will see it, and offer its release
// only when both copies are the same document and its version is newer than the running one.
// Every outcome is recorded in the pending state; the caller answers from the state it leads to.
//
// Runs on the calling thread and blocks on the network (each request at most 15 s); the pending
// locks are never held across a request. Any thread but a worker of the shared runtime.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "updater/pending_update.hpp"

namespace kestrune::updater {

// The platform entry of a Linux x86-64 build in the manifest's `platforms`.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// What the check needs of the program: its version and the built-in plugin settings.
struct CheckSettings {
    std::string running_version;
    std::map<std::string, std::string> plugin_settings;
    std::string cohort_marker;
    std::stop_token stop;
};

// Whether the cohort marker ("kestrune-cohort=<name>", one trailing ";" allowed, the name of ASCII
// letters, digits and underscores) names the beta cohort.
bool is_beta_cohort(std::string_view marker);
// The cohort marker in effect: the test setting KESTRUNE_TEST_COHORT_MARKER, else the built-in one.
std::string cohort_marker();

// JSON values equal member by member whatever the order, with numbers equal only in the same
// kind: an integer never equals a number written with a fraction or an exponent.
bool same_json_document(const nlohmann::json& a, const nlohmann::json& b);

// What the scheduler's run answers.
struct ScheduledCheckOutcome {
    enum class Kind { UpToDate, Available, Failed, SkippedInstalling };
    Kind kind;
    UpdateInfo info;    // available
    std::string error;  // failed
};

// "updates are not configured in this build: it names no release server to check"
inline constexpr std::string_view kUpdatesNotConfigured =
    "updates are not configured in this build: it names no release server to check";

// The desktop command's run: the offer's JSON or "null", or the failure text.
Result<std::string> check_for_update_now(PendingUpdate& pending, const CheckSettings& settings);
// The scheduler's run.
ScheduledCheckOutcome scheduled_check(PendingUpdate& pending, const CheckSettings& settings);

}  // namespace kestrune::updater
