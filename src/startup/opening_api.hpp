// The local API's one handler from the first moments of the start, before the databases are open.
//
// The listener is bound before the main database is opened, so that a start that converts a large
// file (seconds to tens of seconds) still answers. Until `open` hands over the real handler (at
// the boot step where the router can serve), `OpeningApi` answers itself:
//   - the page's files and the few /ipc/ paths the page uses before boot has answered
//     (`wait_for_boot`, `get_start_progress`, the theme, crash reporting's switch, the log, the
//     window events), as the real handler does, so that the page can say what the start is doing;
//   - GET /api/v1/health: 503 with what the start is doing (ipc/start_progress.hpp: starting, or
//     converting a database's pages and how far it is);
//   - an agent's hook event (POST under /api/v1/internal/hook/) carrying the local token: held up
//     to `kHookHold` for the real handler (not at all while a conversion runs), then written to
//     the start's queue file (start_hook_journal.hpp), answered 202 {} and queued (the hook
//     command gives up after a few seconds and would lose it). A quit or a kill before it is
//     passed on leaves it in the file, and the next start passes it on first. The queue has
//     bounds (`kQueuedHooksMost` calls, 64 MiB of bodies, the calls a start before left
//     included); a call over them, or one the file cannot take, is 503 and counted as the
//     intake counts the calls over its limit ("hook calls not recorded: over the intake limit",
//     on its session). A queued call is recorded at the time it is passed on, not at its
//     arrival, and carries the name this start gave it (api/start_call_header.hpp) into the router;
//   - anything else (other desktop commands too) waits for the real handler (at most `kOtherHold`,
//     then 503), as it waited in the listen backlog before.
// The manifest names the port from the listening on, before the databases exist: a client that
// needs them waits for boot (`wait_for_boot`), not for the manifest.
// Once open, every request goes straight to the real handler, new hook calls too, while the queue
// is passed on beside them (see `open`). All members are safe to call from any thread; `open` runs
// once, on the boot thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "net/http_server.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::shell {
class Shell;
}
namespace kestrune::services::hooks {
class HookAdmission;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::startup {

// Shorter than the shortest hook command's request time-out (1.5 s), so that its call is answered.
inline constexpr std::chrono::milliseconds kHookHold{1000};
inline constexpr std::chrono::seconds kOtherHold{120};
inline constexpr std::size_t kQueuedHooksMost = 20000;

class OpeningApi {
public:
    // Takes the calls a start before kept in `queue_file` (or begins it) before anything is served.
    OpeningApi(shell::Shell& shell, std::string local_token, const std::filesystem::path& queue_file);
    ~OpeningApi();
    OpeningApi(const OpeningApi&) = delete;
    OpeningApi& operator=(const OpeningApi&) = delete;

    // The handler to bind the listener with; it lives as long as this object.
    net::HttpHandler handler();

    // The listener's address, once bound: the page's origin.
    void listening_at(std::string origin);

    // The queued calls are passed on by a worker of `workers` ("kestrune-start-hooks") once open;
    // stopped before the end (the exit), it says in the log how many stay in the file for the
    // next start. Without it `open` passes them on before it returns.
    void pass_on_with(core::WorkerSet& workers);

    // Hands every request to `real` from now on. The calls queued during the start are passed on
    // in arrival order beside the new ones, taking only the room `admission` leaves its live
    // callers; the calls the queue refused are added to its tally, which logs and stores them.
    // `db`, where the hook routes store each passed-on call's name with its rows, says which calls
    // a start before passed on and stored but did not count in the file (a kill between the two):
    // those are not passed on again.
    void open(net::HttpHandler real, std::shared_ptr<services::hooks::HookAdmission> admission,
              std::shared_ptr<db::DbMutex> db = nullptr);

    StartHookCounts counts() const;

    // Unless open already: ends the waits of held requests with 503 and lets the queue go, saying
    // in the log that it stays in the file for the next start (boot failed: no real handler will
    // come), and how many calls the queue refused.
    void abandon();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrune::startup
