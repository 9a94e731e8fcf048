// kestrune-mcp-server: the program's MCP server. Serves the planning tools to agents over MCP's
// Streamable HTTP transport on 127.0.0.1:$KESTRUNE_MCP_HTTP_PORT/mcp (or over standard input and
// output without that port), answers the supervisor's health probe, writes its log as JSON lines
// on standard error, and ends with its parent.
//
// Exit codes: 0 after a stop (a signal, the parent gone, standard input ended), 48 when the MCP
// port or the health port is already in use (the supervisor picks others), 1 when anything else
// keeps it from starting.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "mcp_server/activity_reporter.hpp"
#include "mcp_server/call_queue.hpp"
#include "mcp_server/health.hpp"
#include "mcp_server/http_transport.hpp"
#include "mcp_server/parent_watch.hpp"
#include "mcp_server/protocol.hpp"
#include "mcp_server/sessions.hpp"
#include "mcp_server/settings.hpp"
#include "mcp_server/stdio_transport.hpp"
#include "mcp_server/token_book.hpp"
#include "mcp_server/tool_runner.hpp"
#include "net/http_server.hpp"
#include "platform/free_memory.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::mcp_server;

constexpr std::string_view kLogTarget = "kestrune_mcp::server";
constexpr int kExitStopped = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitPortInUse = 48;
// Tool calls at once (each a thread while it waits for the local API); more wait their turn.
constexpr std::size_t kMaxToolThreads = 64;
// Of those, one bearer's calls at most: a project's agents make a few calls at a time, and no
// project can keep the others' calls waiting.
constexpr std::size_t kToolThreadsPerBearer = kMaxToolThreads / 4;
constexpr std::chrono::milliseconds kWorkerStopBudget{1000};
// A large message is parsed and copied by whichever tool or request thread took it; without
// these the memory it freed would stay with the process (18 MB grew to 108 MB and stayed after
// large messages). Heaps for all threads together, and how often freed memory goes back.
constexpr int kHeapArenas = 2;
constexpr auto kHeapTrimPeriod = std::chrono::seconds(5);
constexpr char kHeapTrimWorker[] = "kestrune-mcp-heap-trim";

// Where the process is told to end, from any thread.
class StopLatch {
public:
    void request(int code) {
        {
            std::lock_guard lock(mutex_);
            if (code_) return;
            code_ = code;
        }
        cv_.notify_all();
    }
    int wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return code_.has_value(); });
        return *code_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<int> code_;
};

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Signals are taken by one thread with sigwait, so they are blocked before any other thread starts.
// A plain thread, not a Worker: it cannot be asked to stop while it waits in sigwait, and it needs
// no stopping, since the process ends with _Exit.
void watch_signals(StopLatch& latch) {
    std::thread([&latch] {
        const sigset_t set = stop_signals();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        logging::info(kLogTarget, "stop signal received", {{"signal", signal}});
        latch.request(kExitStopped);
    }).detach();
}

// Ends the process once the console has taken what was logged (its lines wait in a queue: a
// start failure's reason would otherwise be lost with the process).
[[noreturn]] void end_process(logging::LoggingGuard& log, int code) {
    log.release();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Starts the health listener; ends the process when it cannot listen: with the port-in-use code
// when the port is taken, so that the supervisor starts it again on fresh ports.
std::unique_ptr<net::HttpServer> start_health(logging::LoggingGuard& log, std::uint16_t port) {
    auto server = net::HttpServer::start(health_handler(), net::ServerOptions{"127.0.0.1", port});
    if (!server) {
        logging::error(kLogTarget, "health endpoint could not listen", {{"port", port}, {"error", server.error().to_string()}});
        const auto* io = server.error().io();
        end_process(log, io != nullptr && io->errno_value == EADDRINUSE ? kExitPortInUse : kExitStartFailed);
    }
    logging::info(kLogTarget, "health endpoint listening", {{"port", port}});
    return std::move(*server);
}

}  // namespace

int main() {
    platform::bound_heap_arenas(kHeapArenas);
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    logging::LoggingOptions log_options;
    log_options.stderr_form = logging::StderrForm::FlatJson;
    log_options.file_logging = false;
    auto log_guard = logging::init_logging(std::move(log_options));

    const ServerSettings settings = read_settings();
    StopLatch latch;
    watch_signals(latch);

    core::WorkerSet workers;
    TokenBook book(settings.manifest_path);
    ActivityReporter reporter(book, settings.route_timeout);
    if (auto started = reporter.start(workers); !started) {
        logging::error(kLogTarget, "activity reporter could not start", {{"error", started.error().to_string()}});
        end_process(log_guard, kExitStartFailed);
    }
    if (auto trimming = core::Worker::every(workers, kHeapTrimWorker, kHeapTrimPeriod, [] { platform::return_free_memory(); });
        !trimming) {
        logging::warn(kLogTarget, "heap trim worker could not start; freed memory stays with the process",
                      {{"error", trimming.error().to_string()}});
    }
    ToolRunner runner(tool_table(), book, &reporter, settings.route_timeout);
    Protocol protocol(runner);

    if (settings.die_with_parent && settings.parent_pid) {
        const ParentWatch watch{*settings.parent_pid, settings.parent_start_hint, settings.parent_poll};
        auto watching = watch_parent(workers, watch, [&latch] {
            logging::info(kLogTarget, "parent process gone; stopping");
            latch.request(kExitStopped);
        });
        if (!watching) {
            logging::error(kLogTarget, "parent watch could not start", {{"error", watching.error().to_string()}});
            end_process(log_guard, kExitStartFailed);
        }
    }

    CallQueue tool_calls(kMaxToolThreads, kToolThreadsPerBearer);
    SessionTable sessions;
    std::unique_ptr<net::HttpServer> mcp;
    std::unique_ptr<net::HttpServer> health;
    if (settings.mcp_http_port != 0) {
        auto bound = net::HttpServer::bind(mcp_http_handler({protocol, sessions, book, &reporter, tool_calls}),
                                           net::ServerOptions{"127.0.0.1", settings.mcp_http_port});
        if (!bound) {
            const auto* io = bound.error().io();
            if (io != nullptr && io->errno_value == EADDRINUSE) {
                logging::error(kLogTarget, "MCP port already in use", {{"port", settings.mcp_http_port}});
                end_process(log_guard, kExitPortInUse);
            }
            logging::error(kLogTarget, "MCP listener could not start",
                           {{"port", settings.mcp_http_port}, {"error", bound.error().to_string()}});
            end_process(log_guard, kExitStartFailed);
        }
        mcp = std::move(*bound);
        mcp->start_accepting();
        logging::info(kLogTarget, "MCP server listening",
                      {{"port", mcp->port()}, {"url", fmt::format("http://127.0.0.1:{}{}", mcp->port(), kMcpPath)}});
        if (settings.health_port != 0) health = start_health(log_guard, settings.health_port);
    } else {
        if (settings.health_port != 0) health = start_health(log_guard, settings.health_port);
        logging::info(kLogTarget, "MCP server serving standard input and output");
        // A plain thread for the same reason as the signal thread: it waits in read().
        std::thread([&] {
            serve_stdio(protocol, settings.project_token, &reporter);
            logging::info(kLogTarget, "standard input ended; stopping");
            latch.request(kExitStopped);
        }).detach();
    }

    const int code = latch.wait();
    if (mcp) mcp->stop();
    if (health) health->stop();
    workers.stop_all(kWorkerStopBudget);
    end_process(log_guard, code);
}
