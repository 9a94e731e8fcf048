/*
 * Turns a configuration into a poll loop on a background worker, or into nothing when the root
 * does not open as a repository. The period and the root are checked before the configuration and
 * the sender are moved into the loop, so a refused start creates no worker. The worker's function
 * shares ownership of the loop, while the returned handle holds only the worker and can do no more
 * than request a stop and wait.
 */
#include "services/vcs/git_monitor.hpp"

#include "core/env_settings.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "services/vcs/git_poll_loop.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

namespace {
constexpr std::string_view kLogTarget = "kestrune_lib::services::git_monitor";
constexpr std::string_view kWorkerName = "kestrune-gitmon";
// Longer periods would only hide a mistyped setting; a day is far beyond any sensible poll.
constexpr std::uint64_t kLongestPeriodMs = 24ull * 60 * 60 * 1000;

Result<GitMonitor> spawn_git_monitor(core::WorkerSet& workers, GitMonitorConfig config,
                                     monitor::ChangeSender changes) {
    if (config.seed) {
        logging::info(kLogTarget, "git monitor started", {{"seed", config.seed->hex()}});
    } else {
        logging::info(kLogTarget, "git monitor started");
    }
    // Registered before the loop starts: a poll asked for at once is answered by its first poll.
    auto requests = register_poll_requests(config.project_id);
    // Moves `config` away, so the log lines and the registration that read it have to come first.
    auto loop = std::make_shared<GitPollLoop>(std::move(config), std::move(changes));
    auto worker = core::Worker::start(workers, std::string(kWorkerName),
                                      [loop, requests](std::stop_token stop) { loop->run(stop, *requests); });
    if (!worker) return fail(std::move(worker.error()));
    return GitMonitor(std::move(*worker));
}

}  // namespace

GitMonitor::~GitMonitor() { stop(); }

void GitMonitor::stop() {
    // A moved-from handle has a null `worker_`, so stopping or destroying it does nothing. This
    // only asks; `wait_finished` tells whether the loop has ended.
    if (worker_) worker_->request_stop();
}

bool GitMonitor::wait_finished(std::chrono::milliseconds timeout) {
    return !worker_ || worker_->wait_finished(timeout);
}

std::chrono::milliseconds git_poll_period() {
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        kGitPollPeriodVariable, static_cast<std::uint64_t>(kDefaultGitPollPeriod.count()),
        [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            // The upper bound is inclusive: 86400000 is accepted, while 86400001, 0 and unparsable
            // text give no value.
            if (!ms || *ms == 0 || *ms > kLongestPeriodMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

Result<std::optional<GitMonitor>> start_git_monitor(core::WorkerSet& workers, GitMonitorConfig config,
                                                    monitor::ChangeSender changes) {
    if (config.period <= std::chrono::milliseconds::zero()) {
        return fail(AppError::invalid("`period` must be non-zero."));
    }
    // The repository is opened only as a test and released with this statement. Failing it counts
    // as success with an empty optional, which callers must tell apart from an error.
    if (auto repo = git::open_exact(config.root); !repo) {
        logging::info(kLogTarget, "git monitor not started: root is not a git repository",
                      {{"project_id", config.project_id}, {"error", repo.error().payload_text()}});
        return std::optional<GitMonitor>{};
    }
    auto started = spawn_git_monitor(workers, std::move(config), std::move(changes));
    if (!started) return fail(std::move(started.error()));
    return std::optional<GitMonitor>(std::move(*started));
}

}  // namespace kestrune::services::vcs
