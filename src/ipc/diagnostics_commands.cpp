// Diagnostics: the page's log records, the log export and the crash-reporting switch. Their
// bodies belong to the log bridge, the export and crash reporting, not built yet; the arguments
// are checked as they will be, so a mistyped `enabled` never reaches the preference file.
#include "ipc/command_groups.hpp"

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

Outcome get_crash_reporting(CommandCall& call) { return not_implemented(call); }

Outcome set_crash_reporting(CommandCall& call) {
    if (auto enabled = call.boolean("enabled"); !enabled) return std::unexpected(enabled.error());
    return not_implemented(call);
}

Outcome get_crash_reporting_install_id(CommandCall& call) { return not_implemented(call); }

}  // namespace kestrune::ipc
