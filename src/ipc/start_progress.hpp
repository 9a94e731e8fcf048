// What the start is doing while the databases open, as compact JSON: {"status":"starting"}, or
// while a database's pages are converted {"status":"converting","database":…,"stage":"checking"|
// "copying"|"checking_copy","copied_bytes":…,"total_bytes":…,"elapsed_ms":…}. The health route
// answers it before the router serves, and the page's boot splash asks for it
// (`get_start_progress`) while `wait_for_boot` waits.
#pragma once

#include <string>

namespace kestrune::ipc {

std::string start_progress_json();

}  // namespace kestrune::ipc
