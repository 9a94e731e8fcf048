/*
 * Puts together the settings of the crash-report client from the build's constants, an optional
 * address setting and the home folder, which both hooks receive as text.
 */
#include "services/crash_report/options.hpp"

#include <nlohmann/json.hpp>

#include "core/env_settings.hpp"
#include "services/crash_report/hooks.hpp"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "0.0.0"
#endif
// Set by the build for this file alone; a build without an address sends nothing.
#ifndef KESTRUNE_CRASH_REPORT_DSN
#define KESTRUNE_CRASH_REPORT_DSN ""
#endif

namespace kestrune::services::crash_report {

const std::string& release_name() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::string name = std::string("kestrune@") + KESTRUNE_VERSION;
    return name;
}

std::string service_address_text() {
    if (auto text = core::env_text(kDsnVariable)) return *text;
    return KESTRUNE_CRASH_REPORT_DSN;
}

std::optional<Dsn> service_address() { return parse_dsn(service_address_text()); }

ClientOptions crash_report_options(std::optional<Dsn> dsn, const std::optional<std::filesystem::path>& home) {
    ClientOptions options;
    options.dsn = std::move(dsn);
    options.release = release_name();
    options.environment = "production";
    options.breadcrumb_limit = kBreadcrumbLimit;
    const std::string home_text = home ? home->string() : std::string();
    // Each hook holds its own copy of the home text, because the options outlive this call.
    // Without a home folder that text is empty.
    options.before_send = [home_text](nlohmann::json event) { return before_send_hook(std::move(event), home_text); };
    options.before_breadcrumb = [home_text](nlohmann::json crumb) {
        return before_breadcrumb_hook(std::move(crumb), home_text);
    };
    return options;
}

}  // namespace kestrune::services::crash_report
