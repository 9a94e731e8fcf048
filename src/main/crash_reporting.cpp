/*
 * Sets up crash reporting in two steps that share the bound client and the active switch.
 * start_crash_reporting sets both and returns the client with the log output built on it;
 * report_earlier_native_crashes reads both later, so it has to run second.
 */
#include "main/crash_reporting.hpp"

#include <nlohmann/json.hpp>

#include "app/crash_reporting.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/hub.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/native_crash.hpp"
#include "services/crash_report/options.hpp"

namespace kestrune::mainapp {

namespace crash = services::crash_report;

namespace {
constexpr const char* kTarget = "kestrune_lib::logging::sentry_client";
}  // namespace

CrashReporting start_crash_reporting() {
    CrashReporting started;
    started.enabled = app::crash_reporting_enabled();
    crash::CRASH_REPORTING_ACTIVE.store(started.enabled);
    started.client = crash::Client::create(crash::crash_report_options(crash::service_address(), platform::profile_dir()));
    crash::bind_client(started.client);
    crash::set_cohort_tag();
    crash::set_install_id(app::install_id_at_start());
    crash::install_panic_capture();
    // Without a folder the start goes on, only with no native-crash handler.
    if (auto folder = crash::native_crash_folder()) crash::install_native_crash_handler(*folder, started.client->has_address());
    started.log_output = crash::crash_report_log_output(started.client);
    return started;
}

void report_earlier_native_crashes() {
    auto folder = crash::native_crash_folder();
    if (!folder) return;
    auto client = crash::bound_client();
    // Only labels the log record; the events go to the client whenever one is bound.
    const bool sent = client && client->has_address() && crash::CRASH_REPORTING_ACTIVE.load();
    for (auto& event : crash::take_native_crash_reports(*folder)) {
        // A reference into `event`, so the logging has to come before the move below. The entry
        // must be a JSON object, because value() throws on other types; a missing key just gives
        // an empty text.
        const auto& exception = event["exception"]["values"][0];
        logging::info(kTarget, "native crash of an earlier run found",
                      {{"signal", exception.value("type", "")}, {"release", event.value("release", "")}, {"reported", sent}});
        if (client) client->capture_event(std::move(event));
    }
}

}  // namespace kestrune::mainapp
