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
//     to `kHookHold` for the real handler (not at all while a conversion runs), then answered 202
//     {} and queued, so that it reaches the real handler before any later call (the hook command
//     gives up after a few seconds and would lose it). The queue has bounds
//     (`kQueuedHooksMost` calls, 64 MiB of bodies); a call over them is 503. A queued call is
//     recorded at the time it is passed on, not at its arrival;
//   - anything else (other desktop commands too) waits for the real handler (at most `kOtherHold`,
//     then 503), as it waited in the listen backlog before.
// The manifest names the port from the listening on, before the databases exist: a client that
// needs them waits for boot (`wait_for_boot`), not for the manifest.
// Once open, every request goes straight to the real handler, but for hook calls while the queue
// is passed on (see `open`). All members are safe to call from any thread; `open` runs once, on the
// boot thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "net/http_server.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

// Shorter than the shortest hook command's request time-out (1.5 s), so that its call is answered.
inline constexpr std::chrono::milliseconds kHookHold{1000};
inline constexpr std::chrono::seconds kOtherHold{120};
inline constexpr std::size_t kQueuedHooksMost = 20000;

class OpeningApi {
public:
    OpeningApi(shell::Shell& shell, std::string local_token);
    ~OpeningApi();
    OpeningApi(const OpeningApi&) = delete;
    OpeningApi& operator=(const OpeningApi&) = delete;

    // The handler to bind the listener with; it lives as long as this object.
    net::HttpHandler handler();

    // The listener's address, once bound: the page's origin.
    void listening_at(std::string origin);

    // Hands every request to `real` from now on, but for hook calls while the ones queued during
    // the start are passed on, in arrival order, on a worker of `workers` ("kestrune-start-hooks")
    // at the pace the hook routes' admission takes a project's calls: a later call joins the queue
    // behind them until it is empty. Without a worker set they are passed on before it returns.
    void open(net::HttpHandler real, core::WorkerSet* workers);

    // Unless open already: ends the waits of held requests with 503 and drops the queue, saying
    // so in the log (boot failed: no real handler will come).
    void abandon();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrune::startup
