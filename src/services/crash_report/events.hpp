// Crash-report events and breadcrumbs as the service's JSON trees, built from what the program
// knows when something goes wrong: an ERROR log record, a WARN log record (a breadcrumb), a
// panicking thread, or a process about to end in `std::terminate`.
//
// The trees hold only what happened; the client adds the event id, time, release and scope, and
// the hooks scrub and reduce them before they leave. Pure; safe from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::logging {
struct Record;
}

namespace kestrune::services::crash_report {

// Level "error", the record's message, its target as the logger and its fields as extra data.
nlohmann::json event_from_record(const logging::Record& record);
// Level "warning", the target as the category, the message and the fields as data.
nlohmann::json breadcrumb_from_record(const logging::Record& record);
// Level "fatal": one unhandled exception of type "panic" whose value is the panic's message.
nlohmann::json panic_event(std::string_view thread_name, std::string_view message);
// Level "fatal": one unhandled exception of type "terminate"; the process ends right after.
nlohmann::json terminate_event(std::string_view thread_name, std::string_view message);

}  // namespace kestrune::services::crash_report
