// Crash reporting at the very start of the program, before logging: the switch from the
// preference, the client (bound as the process's one), the cohort tag, the install id, panic
// capture, the native-crash handler, and the log output that turns ERROR records into reports and
// WARN records into breadcrumbs.
#pragma once

#include <memory>

#include "logging/setup.hpp"

namespace kestrune::services::crash_report {
class Client;
}

namespace kestrune::mainapp {

struct CrashReporting {
    std::shared_ptr<services::crash_report::Client> client;
    std::shared_ptr<logging::ExtraOutput> log_output;
    bool enabled = false;  // the preference as read at start
};

// Runs on the main thread before any other thread of the program exists. Warnings it would log
// (an install id that could not be saved) are lost: logging does not exist yet. Installs the
// native-crash handler too, so a fault from here on leaves a record.
CrashReporting start_crash_reporting();

// Sends what native crashes of earlier runs left behind and removes their records. Called once
// this start is the program's single instance, so a start that hands over touches nothing.
void report_earlier_native_crashes();

}  // namespace kestrune::mainapp
