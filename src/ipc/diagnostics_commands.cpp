// Diagnostics: the page's log records, the log export and the crash-reporting switch.
#include "ipc/command_groups.hpp"

#include <chrono>
#include <filesystem>

#include "app/crash_reporting.hpp"
#include "logging/frontend_log.hpp"
#include "logging/log_export.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"

namespace kestrune::ipc {

namespace {

// A dialog answers with an absolute path; anything else (a remote location, a relative or
// NUL-carrying text) would not be the file the user saw chosen.
bool is_local_file_path(const DialogChoice& choice) {
    return choice.kind == DialogChoice::Kind::Path && choice.location.starts_with('/') &&
           choice.location.find('\0') == std::string::npos;
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

Outcome export_diagnostic_logs(CommandCall& call) {
    // Built before the dialog opens, so that a folder that cannot be read fails without asking.
    auto archive = logging::build_diagnostic_archive();
    if (!archive) return fail(std::move(archive.error()));
    const auto now = std::chrono::system_clock::now();
    const DialogChoice choice =
        call.host().file_dialog(FileDialog{logging::suggested_archive_name(now), "ZIP Archive", {"zip"}});
    if (choice.kind == DialogChoice::Kind::Cancelled) return std::string("null");
    if (!is_local_file_path(choice)) return fail(AppError::invalid("invalid save path"));
    const std::filesystem::path target = choice.location;
    if (auto saved = logging::save_diagnostic_archive(target, *archive); !saved) {
        return fail(std::move(saved.error()));
    }
    return json_string(target.string());
}

Outcome log_from_frontend(CommandCall& call) {
    auto level = call.text("level");
    if (!level) return fail(std::move(level.error()));
    auto target = call.text("target");
    if (!target) return fail(std::move(target.error()));
    auto message = call.text("message");
    if (!message) return fail(std::move(message.error()));
    // A missing or null `fields` is the same as none.
    auto fields = call.optional_value("fields");
    if (!fields) return fail(std::move(fields.error()));
    logging::forward_frontend_log(*level, *target, *message, *fields);
    return std::string("null");
}

Outcome get_crash_reporting(CommandCall&) { return json_bool(app::crash_reporting_enabled()); }

Outcome set_crash_reporting(CommandCall& call) {
    auto enabled = call.boolean("enabled");
    if (!enabled) return fail(std::move(enabled.error()));
    auto effective = app::set_crash_reporting_pref(*enabled);
    if (!effective) return fail(std::move(effective.error()));
    return json_bool(*effective);
}

Outcome get_crash_reporting_has_address(CommandCall&) {
    return json_bool(services::crash_report::service_address().has_value());
}

Outcome get_crash_reporting_install_id(CommandCall&) {
    auto id = services::crash_report::current_install_id();
    return id ? json_string(*id) : std::string("null");
}

}  // namespace kestrune::ipc
