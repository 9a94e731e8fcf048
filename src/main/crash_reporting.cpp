#include "main/crash_reporting.hpp"

#include "app/crash_reporting.hpp"
#include "platform/paths.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/hub.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"

namespace kestrune::mainapp {

namespace crash = services::crash_report;

CrashReporting start_crash_reporting() {
    CrashReporting started;
    started.enabled = app::crash_reporting_enabled();
    crash::CRASH_REPORTING_ACTIVE.store(started.enabled);
    started.client = crash::Client::create(crash::crash_report_options(crash::service_address(), platform::profile_dir()));
    crash::bind_client(started.client);
    crash::set_cohort_tag();
    crash::set_install_id(app::install_id_at_start());
    crash::install_panic_capture();
    started.log_output = crash::crash_report_log_output(started.client);
    return started;
}

}  // namespace kestrune::mainapp
