// The process's one crash-report client and the ways the rest of the program reaches it: the
// log output (ERROR records become events, WARN records breadcrumbs), the panic capture (a
// panicking thread and `std::terminate` each produce one fatal event), and the tags that
// describe the process (build cohort, exit phase, exit trigger).
//
// Until a client is bound, and after a client without an address is bound, every operation here
// does nothing. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "logging/setup.hpp"

namespace kestrune::services::crash_report {

class Client;

// The panic's own log record is written under this target and is not reported a second time.
inline constexpr std::string_view kPanicTarget = "kestrune_lib::panic";
// How long `std::terminate` waits for its last report before the process aborts.
inline constexpr std::chrono::milliseconds kTerminateFlushWait{2000};

void bind_client(std::shared_ptr<Client> client);
std::shared_ptr<Client> bound_client();

// Tag "cohort" = this build's cohort.
void set_cohort_tag();
// Tags "phase" = "exit" and "exit_origin" = "session_end" or "requested".
void set_exit_phase_tags(bool session_end);
// Tag "exit_trigger" = "updater_installer".
void set_exit_trigger_tag();

// Routes thread panics and `std::terminate` to the bound client; each is also logged (ERROR,
// `kPanicTarget`) or printed before the process ends.
void install_panic_capture();

// The crash-report output of the log pipeline, feeding `client`.
std::shared_ptr<logging::ExtraOutput> crash_report_log_output(std::shared_ptr<Client> client);

}  // namespace kestrune::services::crash_report
