/*
 * Holds the steps that starting, watching and stopping a child have in common. A fresh child goes
 * into the slot first; the epoch this returns is then passed on when its monitor and health loop
 * are started. Those tasks report through the conditional status updates, which compare the
 * caller's generation, and for a single child its epoch, with the live counters. A retire
 * therefore has no need to wait for old tasks: their later updates no longer match and are
 * dropped.
 */
#include "sidecar/supervision.hpp"

#include <fmt/format.h>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "sidecar/health.hpp"
#include "sidecar/host.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/monitor.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sidecar {

namespace {

constexpr const char* kMonitorWorkerName = "kestrune-mcpmon";
constexpr const char* kHealthWorkerName = "kestrune-mcphealth";

// The generation is compared after the lock is taken, and a retire raises it before it stores
// Stopped. A late update for generation 4 therefore either lands before Stopped and is
// overwritten, or sees 5 and is dropped. Comparing before the lock would let it replace Stopped
// with an old Running.
bool update_status(const SidecarHandles& handles, std::uint64_t g, const std::optional<std::uint64_t>& epoch,
                   const SidecarStatus& status, const std::optional<std::string>& message, std::uint32_t restart_count,
                   bool will_restart) {
    auto held = handles.status->lock();
    if (!held || !handles.is_current(g)) return false;
    // A restart within one generation leaves g unchanged, so only the epoch tells the old child's
    // report from the new one's.
    if (epoch && handles.child_epoch->load() != *epoch) return false;
    **held = status;
    // Sent under the lock: a later update cannot overtake this one on its way to the page.
    if (handles.host) emit_sidecar_status(*handles.host, sidecar_status_payload(status, message, restart_count, will_restart));
    return true;
}

// Clamped at zero, so an instant later than now cannot give a negative age.
std::chrono::milliseconds age_of(MonotonicTime instant, MonotonicTime now) {
    if (instant >= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - instant);
}

// A task that could not start leaves its child unwatched: the status says so, and a later start
// is not taken for a duplicate.
void supervision_failed(const SidecarHandles& handles, std::uint64_t g, const AppError& error) {
    const std::string text = fmt::format("sidecar supervision could not start: {}", error.to_string());
    logging::error(kSidecarLogTarget, "sidecar supervision could not start", {{"error", error.to_string()}});
    // Goes through the generation check as well, so a failure reported after a stop does not
    // replace Stopped.
    set_status_if_current(handles, g, SidecarStatus::failed(text), text, 0, false);
}

}  // namespace

std::string sidecar_status_payload(const SidecarStatus& status, const std::optional<std::string>& message,
                                   std::uint32_t restart_count, bool will_restart) {
    util::json::Writer out;
    // The "message" key is written in either case: without a text the page gets null, not a
    // missing member.
    out.begin_object().member("status", sidecar_status_text(status)).key("message");
    if (message) out.value(*message);
    else out.null();
    out.member("restart_count", static_cast<std::uint64_t>(restart_count)).member("will_restart", will_restart).end_object();
    return out.take();
}

void emit_sidecar_status(const SidecarHost& host, std::string payload_json) {
    // With no emit function the event is dropped; the caller has already stored the status, so a
    // later read still finds it.
    if (host.emit) host.emit(kStatusEvent, std::move(payload_json));
}

bool set_status_if_current(const SidecarHandles& handles, std::uint64_t g, const SidecarStatus& status,
                           const std::optional<std::string>& message, std::uint32_t restart_count, bool will_restart) {
    return update_status(handles, g, std::nullopt, status, message, restart_count, will_restart);
}

bool set_status_if_current_child(const SidecarHandles& handles, std::uint64_t g, std::uint64_t epoch,
                                  const SidecarStatus& status, const std::optional<std::string>& message,
                                  std::uint32_t restart_count) {
    return update_status(handles, g, epoch, status, message, restart_count, false);
}

std::uint32_t recent_restarts(const RestartHistory& history, MonotonicTime now) {
    std::uint32_t count = 0;
    for (const auto instant : history.times) {
        // Strictly less: with the default window of 60,000 ms a restart 59,999 ms ago counts and
        // one 60,000 ms ago does not. Older instants are skipped, not removed.
        if (age_of(instant, now) < history.window) ++count;
    }
    return count;
}

std::uint32_t count_recent_restarts(core::PoisonMutex<RestartHistory>& restarts) {
    auto held = restarts.lock();
    if (!held) return 0;
    return recent_restarts(**held, std::chrono::steady_clock::now());
}

// Clears the instants only; window, backoff and max stay as configured. A task whose generation
// has been retired leaves the history alone.
void reset_restarts_if_current(core::PoisonMutex<RestartHistory>& restarts, const std::atomic<std::uint64_t>& generation,
                               std::uint64_t g) {
    if (generation.load() != g) return;
    if (auto held = restarts.lock()) (*held)->times.clear();
}

void clear_live_monitor_if(core::PoisonMutex<std::optional<std::uint64_t>>& live_monitor, std::uint64_t g) {
    auto held = live_monitor.lock();
    // Compared first, so a task of an older generation cannot wipe the mark of a newer monitor. An
    // empty optional equals no number and is left as it is.
    if (held && **held == g) (*held)->reset();
}

SidecarConfig snapshot_config(core::PoisonMutex<SidecarConfig>& config) { return *config.lock_ignoring_poison(); }

std::optional<StoredChild> store_child_unless_superseded(const SidecarHandles& handles, std::uint64_t g,
                                                         platform::ChildHandle child) {
    // Read before the child may be moved into the slot, since both the result and the log lines
    // need it.
    const pid_t pid = child.pid();
    {
        auto held = handles.child->lock();
        // Decided under the slot's lock, while a retire raises the generation before it takes that
        // lock. Either the new generation is seen here and the child is killed below, or the child
        // is stored first and the retire finds it in the slot. Without the lock a child could be
        // stored just after the retire had emptied the slot.
        if (held && handles.is_current(g)) {
            // An older handle still here belongs to a child that has ended; dropping it kills nothing.
            **held = std::move(child);
            // Raised while the slot is still locked, so child and epoch change together for
            // whoever holds the lock. With the counter at 2, the new child gets epoch 3.
            const std::uint64_t epoch = handles.child_epoch->fetch_add(1) + 1;
            return StoredChild{epoch, pid};
        }
        if (held) {
            logging::info(kSidecarLogTarget, "sidecar spawn superseded by stop/restart; killing fresh child", {{"pid", pid}});
        }
    }
    // Killed outside the slot's lock. A poisoned slot could never hand the child to a stop either.
    if (auto killed = child.kill(); !killed) {
        logging::warn(kSidecarLogTarget, "failed to kill superseded sidecar child",
                      {{"pid", pid}, {"error", fmt::format("failed to kill sidecar: {}", killed.error().payload_text())}});
    }
    return std::nullopt;
}

// Expects the child to be in the slot already, with epoch as returned from there. Failures are not
// returned to the caller; they show up as a Failed status.
void start_supervision_tasks(const SidecarHandles& handles, core::Receiver<platform::ChildEvent> events,
                             std::uint64_t epoch, const SidecarConfig& config, std::uint32_t attempt, std::uint64_t g,
                             std::uint32_t restart_count) {
    // Set before the workers start, so that a failure below, or a quick report from the monitor,
    // comes after Running and replaces it.
    if (config.health_port == 0) set_status_if_current(handles, g, SidecarStatus::running(), std::nullopt, restart_count, false);
    if (!handles.host || !handles.host->workers) {
        supervision_failed(handles, g, AppError::internal("no worker set to run the supervision tasks"));
        // With no monitor running, a mark left for this generation would make the child look
        // watched.
        clear_live_monitor_if(*handles.live_monitor, g);
        return;
    }
    auto& workers = *handles.host->workers;
    // A worker's loop must be copyable; the receiver is not, so it travels in a shared box.
    auto receiver = std::make_shared<core::Receiver<platform::ChildEvent>>(std::move(events));
    auto monitor = core::Worker::start_transient(workers, kMonitorWorkerName,
                                                 [handles, receiver, attempt, g](std::stop_token stop) {
                                                     // Moves the receiver out of the box, so this body
                                                     // can run only once.
                                                     sidecar_monitor_task(handles, std::move(*receiver), attempt, g, stop);
                                                 });
    if (!monitor) {
        supervision_failed(handles, g, monitor.error());
        clear_live_monitor_if(*handles.live_monitor, g);
        return;
    }
    if (config.health_port == 0) return;
    const std::string address = fmt::format("http://127.0.0.1:{}/health", config.health_port);
    auto health = core::Worker::start_transient(workers, kHealthWorkerName,
                                                [handles, address, g, epoch, restart_count](std::stop_token stop) {
                                                    sidecar_health_loop(handles, address, g, epoch, restart_count, stop);
                                                });
    // The monitor is already running at this point, so its live_monitor mark stays; only the
    // status reports the failure.
    if (!health) supervision_failed(handles, g, health.error());
}

bool sleep_unless_retired(const SidecarHandles& handles, std::uint64_t g, std::chrono::milliseconds duration,
                          std::stop_token stop) {
    // The ticket comes first: a retire after it, even one before the comparison, ends the wait.
    const auto ticket = handles.stop_signal->listen();
    if (!handles.is_current(g) || stop.stop_requested()) return false;
    handles.stop_signal->wait(ticket, duration, stop);
    // Tests the state again instead of using the result of the wait, because a retire can coincide
    // with the timeout. With g at 4 and a 2,000 ms wait, a retire after 500 ms wakes it early, the
    // generation reads 5 and the answer is false.
    return handles.is_current(g) && !stop.stop_requested();
}

}  // namespace kestrune::sidecar
