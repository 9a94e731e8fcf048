// The self-updater's pending offer: the verified update the last check found, which
// `get_pending_update` shows and `install_update` takes.
//
// Setup registers one `PendingUpdate` with the shell before the page can call, so the update
// commands always find it. The update check is not part of this build: nothing fills the slot yet,
// and it stays empty. Any thread.
#pragma once

#include <optional>
#include <string>

#include "core/poison_mutex.hpp"

namespace kestrune::updater {

struct PendingUpdate {
    // The offer as the page reads it: a JSON object with `version`, `currentVersion`, `notes`
    // and `date`.
    core::PoisonMutex<std::optional<std::string>> offer_json;
};

}  // namespace kestrune::updater
