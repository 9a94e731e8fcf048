/*
 * Lets a test stop a change at a chosen point by means of files in a shared folder. from_setting
 * decides whether there is a folder at all; without one, pass returns at once. With one, pass
 * announces itself with a marker file and polls until the hold file is gone or a stop is
 * requested.
 */
#include "services/changes/consumer_hold.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/env_settings.hpp"
#include "core/test_seams.hpp"
#include "logging/log.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_consumer";
constexpr std::chrono::milliseconds kHoldPoll{10};

std::string_view point_name(HoldPoint point) { return point == HoldPoint::Queued ? "queued" : "judged"; }

bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    // The link itself is examined, so a dangling link counts as present. A lookup that fails
    // counts as absent and holds nothing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// The marker is created afresh and never through a link: the folder is the caller's.
void mark_waiting(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

ConsumerHold ConsumerHold::from_setting() {
    if (!core::test_seams_built()) return ConsumerHold{};
    auto folder = core::env_text(kConsumerHoldVariable);
    // A relative folder would depend on the process's working directory, so it gives no hold.
    if (!folder || !std::filesystem::path(*folder).is_absolute()) return ConsumerHold{};
    logging::info(kTarget, "change consumer holds on request", {{"folder", *folder}});
    return ConsumerHold(std::filesystem::path(*folder));
}

void ConsumerHold::pass(HoldPoint point, std::stop_token stop) const {
    if (!folder_) return;
    const std::string name(point_name(point));
    const auto hold = *folder_ / ("hold-" + name);
    if (!present(hold)) return;
    const auto held = *folder_ / ("held-" + name);
    // Made before the wait, so a test that sees the marker knows a change has reached this point.
    mark_waiting(held);
    while (present(hold) && !stop.stop_requested()) std::this_thread::sleep_for(kHoldPoll);
    std::error_code ignored;
    // Runs after a stop as well, so no marker is left behind to look like a waiting change.
    std::filesystem::remove(held, ignored);
}

}  // namespace kestrune::services::changes
