// Diagnostics: the page's log records, the log export and the crash-reporting switch. The log
// bridge and the export are not built yet; their arguments are checked as they will be.
#include "ipc/command_groups.hpp"

#include "app/crash_reporting.hpp"
#include "services/crash_report/install_id.hpp"

namespace kestrune::ipc {

Outcome export_diagnostic_logs(CommandCall& call) { return not_implemented(call); }

Outcome log_from_frontend(CommandCall& call) {
    for (const char* key : {"level", "target", "message"}) {
        if (auto value = call.text(key); !value) return std::unexpected(value.error());
    }
    // A missing or null `fields` is the same as none.
    if (auto fields = call.optional_value("fields"); !fields) return std::unexpected(fields.error());
    return not_implemented(call);
}

namespace {
std::string json_bool(bool value) { return value ? "true" : "false"; }
}  // namespace

Outcome get_crash_reporting(CommandCall&) { return json_bool(app::crash_reporting_enabled()); }

Outcome set_crash_reporting(CommandCall& call) {
    auto enabled = call.boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto effective = app::set_crash_reporting_pref(*enabled);
    if (!effective) return std::unexpected(std::move(effective.error()));
    return json_bool(*effective);
}

Outcome get_crash_reporting_install_id(CommandCall&) {
    auto id = services::crash_report::current_install_id();
    return id ? json_string(*id) : std::string("null");
}

}  // namespace kestrune::ipc
