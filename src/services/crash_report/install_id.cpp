/*
 * Keeps the reporting switch and the install id in memory for the whole process, the switch as an
 * atomic and the id behind a reader-writer lock.
 */
#include "services/crash_report/install_id.hpp"

#include <mutex>

#include "util/random.hpp"
#include "util/text.hpp"

namespace kestrune::services::crash_report {

std::atomic<bool> CRASH_REPORTING_ACTIVE{false};
InstallIdSlot INSTALL_ID;

// Each random byte gives two hex digits, so 16 bytes make the 32 that is_valid_install_id expects.
std::optional<std::string> new_install_id() { return util::random::random_hex(kInstallIdLength / 2); }

bool is_valid_install_id(std::string_view text) { return util::text::is_lower_hex(text, kInstallIdLength); }

void set_install_id(std::optional<std::string> id) {
    std::unique_lock lock(INSTALL_ID.mutex);
    INSTALL_ID.id = std::move(id);
}

std::optional<std::string> current_install_id() {
    std::shared_lock lock(INSTALL_ID.mutex);
    return INSTALL_ID.id;
}

std::optional<CrashReportUser> install_id_user() {
    auto id = current_install_id();
    if (!id) return std::nullopt;
    return CrashReportUser{std::move(*id)};
}

void switch_crash_reporting_off() {
    // The switch goes first: the hooks read it before the id, so one that sees it off does not
    // look for the id at all.
    CRASH_REPORTING_ACTIVE.store(false);
    set_install_id(std::nullopt);
}

}  // namespace kestrune::services::crash_report
