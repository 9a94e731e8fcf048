// Diagnostics: the page's log records, the log export and the crash-reporting switch. The
// crash-reporting bodies belong to crash reporting, not built yet; their arguments are checked as
// they will be, so a mistyped `enabled` never reaches the preference file.
#include "ipc/command_groups.hpp"

#include <chrono>
#include <filesystem>

#include "logging/frontend_log.hpp"
#include "logging/log_export.hpp"

namespace kestrune::ipc {

namespace {

// A dialog answers with an absolute path; anything else (a remote location, a relative or
// NUL-carrying text) would not be the file the user saw chosen.
bool is_local_file_path(const SaveChoice& choice) {
    return choice.kind == SaveChoice::Kind::Path && choice.location.starts_with('/') &&
           choice.location.find('\0') == std::string::npos;
}

}  // namespace

Outcome export_diagnostic_logs(CommandCall& call) {
    // Built before the dialog opens, so that a folder that cannot be read fails without asking.
    auto archive = logging::build_diagnostic_archive();
    if (!archive) return std::unexpected(archive.error().to_string());
    const auto now = std::chrono::system_clock::now();
    const SaveChoice choice =
        call.host().save_file_dialog(SaveDialog{logging::suggested_archive_name(now), "ZIP Archive", {"zip"}});
    if (choice.kind == SaveChoice::Kind::Cancelled) return std::string("null");
    if (!is_local_file_path(choice)) return std::unexpected(std::string("invalid save path"));
    const std::filesystem::path target = choice.location;
    if (auto saved = logging::save_diagnostic_archive(target, *archive); !saved) {
        return std::unexpected(saved.error().to_string());
    }
    return json_string(target.string());
}

Outcome log_from_frontend(CommandCall& call) {
    auto level = call.text("level");
    if (!level) return std::unexpected(level.error());
    auto target = call.text("target");
    if (!target) return std::unexpected(target.error());
    auto message = call.text("message");
    if (!message) return std::unexpected(message.error());
    // A missing or null `fields` is the same as none.
    auto fields = call.optional_value("fields");
    if (!fields) return std::unexpected(fields.error());
    logging::forward_frontend_log(*level, *target, *message, *fields);
    return std::string("null");
}

Outcome get_crash_reporting(CommandCall& call) { return not_implemented(call); }

Outcome set_crash_reporting(CommandCall& call) {
    if (auto enabled = call.boolean("enabled"); !enabled) return std::unexpected(enabled.error());
    return not_implemented(call);
}

Outcome get_crash_reporting_install_id(CommandCall& call) { return not_implemented(call); }

}  // namespace kestrune::ipc
