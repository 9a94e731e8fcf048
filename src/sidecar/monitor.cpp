/*
 * Reads one child's events in order until its exit, then picks one of three ends: stopped,
 * restarted after a backoff, or restarted on new ports. Both restarts finish in `respawn_sidecar`,
 * which gives the replacement its own event channel and supervision tasks, so a monitor never
 * follows a second child. The boolean results travel back up to the task and say whether a
 * successor took over. The generation `g` is checked again after each wait, because a stop or a
 * newer start can retire it at such a moment. `attempt` passes from monitor to monitor and counts
 * port re-picks only.
 */
#include "sidecar/monitor.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "sidecar/host.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/supervision.hpp"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view kRestartLimitText = "Restart limit exceeded";
// This text goes into the Failed status itself, while the next one travels beside it as the
// message of the same update.
constexpr std::string_view kNoLoopbackReason = "Port re-pick resolved to 0 (no usable loopback port)";
constexpr std::string_view kNoLoopbackMessage = "No usable loopback port available";
// The receive wakes this often only to look at the stop token; the child's events wake it at once.
constexpr std::chrono::hours kReceiveSlice{1};

std::string optional_debug(const std::optional<int>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The result is false so that callers can return it directly as "no replacement runs".
bool limit_reached(const SidecarHandles& handles, std::uint64_t g) {
    logging::error(kSidecarLogTarget, kRestartLimitText);
    set_status_if_current(handles, g, SidecarStatus::failed(std::string(kRestartLimitText)), std::string(kRestartLimitText),
                          kRestartLimitCount, false);
    return false;
}

// True when a replacement child runs (and its own monitor took over).
bool restart_after_exit(const SidecarHandles& handles, std::uint32_t attempt, std::uint64_t g, std::stop_token stop) {
    std::uint32_t count = 0;
    std::chrono::milliseconds backoff{0};
    {
        auto held = handles.restarts->lock();
        // A history that cannot be trusted must not allow endless restarts.
        if (!held) return limit_reached(handles, g);
        // Checked under the history's lock and before the record, so a retired generation uses up
        // none of the restart budget.
        if (!handles.is_current(g)) return false;
        // One instant serves both the record and the count, so both judge the ages of earlier
        // restarts alike.
        const auto now = std::chrono::steady_clock::now();
        if (!try_record_restart(**held, now)) {
            // The history's lock is let go before the status is touched, so the two are not held
            // together.
            held.reset();
            return limit_reached(handles, g);
        }
        count = recent_restarts(**held, now);
        backoff = (*held)->backoff;
    }
    // The block above has released the history's lock, so the backoff that follows does not keep
    // others from it.
    if (!set_status_if_current(handles, g, SidecarStatus::starting(), std::nullopt, count, true)) return false;
    logging::info(kSidecarLogTarget, "auto-restarting sidecar",
                  {{"count", count}, {"backoff_ms", static_cast<std::uint64_t>(backoff.count())}});
    if (!sleep_unless_retired(handles, g, backoff, stop)) {
        logging::info(kSidecarLogTarget, "sidecar restart cancelled by stop/restart during backoff");
        return false;
    }
    // `attempt` is passed on unchanged: a crash between two port clashes neither adds to the
    // re-pick count nor clears it.
    return respawn_sidecar(handles, attempt, g, count, kRestartFailed);
}

bool repick_and_restart(const SidecarHandles& handles, const SidecarConfig& config, std::uint32_t attempt,
                        std::uint64_t g, std::stop_token stop) {
    // Counting from 0, attempts 0 to 4 each re-pick and hand on 1 to 5; the monitor that receives
    // 5 gives up.
    if (attempt >= kRepickLimit) {
        const std::string text = fmt::format(
            "Port re-pick limit ({}) exceeded; every freshly-picked port was instantly occupied", kRepickLimit);
        logging::error(kSidecarLogTarget, text, {{"attempts", attempt}});
        set_status_if_current(handles, g, SidecarStatus::failed(text), text, 0, false);
        return false;
    }
    if (!set_status_if_current(handles, g, SidecarStatus::starting(), std::nullopt, 0, true)) return false;
    if (!sleep_unless_retired(handles, g, handles.host->repick_delay, stop)) {
        logging::info(kSidecarLogTarget, "port re-pick cancelled by stop/restart");
        return false;
    }
    const std::uint16_t port = repick_port_and_resync(*handles.host, config.mcp_http_port, config.health_port,
                                                      [&handles, g] { return handles.is_current(g); });
    if (port != 0) {
        // The child cannot tell which of its two ports was taken: both are fresh, never the same.
        const std::uint16_t health = fresh_health_port(*handles.host, config.health_port, port);
        {
            // Written even into a poisoned lock: the next launch must not use a taken port.
            auto held = handles.config->lock_ignoring_poison();
            // Both ports change under one lock, so a reader that takes it cannot pair the new MCP
            // port with the old health port.
            held->mcp_http_port = port;
            held->health_port = health;
        }
        // A clash is not the child's fault: it starts on the new port with its full budget.
        reset_restarts_if_current(*handles.restarts, *handles.generation, g);
        return respawn_sidecar(handles, attempt + 1, g, 0, kRestartFailedAfterRepick);
    }
    // A port of 0 also comes back when the generation was retired during the pick. The update is
    // conditional on `g`, so in that case this failure is not shown.
    set_status_if_current(handles, g, SidecarStatus::failed(std::string(kNoLoopbackReason)),
                          std::string(kNoLoopbackMessage), 0, false);
    return false;
}

bool handle_termination(const SidecarHandles& handles, const platform::ChildExit& exit, std::uint32_t attempt,
                        std::uint64_t g, std::stop_token stop) {
    if (!handles.is_current(g)) {
        logging::info(kSidecarLogTarget, "sidecar monitor superseded by stop/restart; exiting without restart");
        return false;
    }
    {
        auto held = handles.child->lock();
        // The generation may have been retired between the first check and this lock, and the slot
        // may then hold a newer child. Asking again under the lock keeps that child's handle and
        // epoch untouched.
        if (held && handles.is_current(g)) {
            // The process has ended: dropping its handle kills nothing. The new epoch ends the
            // child's health loop.
            (*held)->reset();
            handles.child_epoch->fetch_add(1);
        }
    }
    // `code` is optional, and an empty one never equals 0, so an end without a code counts as
    // abnormal. So does code 0 together with a signal.
    if (exit.code == 0 && !exit.signal) {
        logging::info(kSidecarLogTarget, "sidecar terminated cleanly");
        set_status_if_current(handles, g, SidecarStatus::stopped(), std::nullopt, 0, false);
        return false;
    }
    logging::warn(kSidecarLogTarget, "sidecar terminated abnormally",
                  {{"code", optional_debug(exit.code)}, {"signal", optional_debug(exit.signal)}});
    const SidecarConfig config = snapshot_config(*handles.config);
    // With no MCP port configured there is nothing to re-pick, so even exit code 48 takes the
    // ordinary restart and is charged to the history.
    if (config.mcp_http_port != 0 && exit.code == kPortInUseExitCode) return repick_and_restart(handles, config, attempt, g, stop);
    return restart_after_exit(handles, attempt, g, stop);
}

}  // namespace

// With a window of 60 s and a maximum of 3, restarts at 0, 10 and 20 s refuse another at 59 s. At
// 60 s the first is exactly a window old and drops out, which leaves two and allows the restart.
bool try_record_restart(RestartHistory& history, MonotonicTime now) {
    std::erase_if(history.times, [&](MonotonicTime instant) {
        // An instant later than `now` gets age zero instead of a negative age, so it counts as
        // recent.
        const auto age = instant >= now ? MonotonicTime::duration::zero() : now - instant;
        return age >= history.window;
    });
    // A refused call records nothing, so repeated refusals do not push back the moment when
    // restarts are allowed again.
    if (history.times.size() >= history.max) return false;
    history.times.push_back(now);
    return true;
}

bool respawn_sidecar(const SidecarHandles& handles, std::uint32_t attempt, std::uint64_t g,
                     std::uint32_t restart_count, std::string_view reason) {
    if (!handles.is_current(g)) {
        logging::info(kSidecarLogTarget, "sidecar respawn skipped; generation retired");
        return false;
    }
    // Taken now, so a port chosen by a re-pick is the one used.
    const SidecarConfig config = snapshot_config(*handles.config);
    auto launched = launch_sidecar_process(*handles.host, config);
    if (!launched) {
        const std::string error = launched.error().to_string();
        const std::string text = fmt::format("{}: {}", reason, error);
        logging::error(kSidecarLogTarget, "sidecar restart failed", {{"error", error}});
        set_status_if_current(handles, g, SidecarStatus::failed(text), text, restart_count, false);
        return false;
    }
    // The launch takes time, and a stop or a newer start may have come meanwhile. An empty result
    // means the child was not adopted, so no tasks are started for it.
    auto stored = store_child_unless_superseded(handles, g, std::move(launched->child));
    if (!stored) return false;
    logging::info(kSidecarLogTarget, "sidecar restarted", {{"pid", stored->pid}, {"port", config.mcp_http_port}});
    // This has to follow the store, which yields the epoch that ties the tasks to this very child.
    // They get the same snapshot the child was launched with.
    start_supervision_tasks(handles, std::move(launched->events), stored->epoch, config, attempt, g, 0);
    return true;
}

void sidecar_monitor_task(const SidecarHandles& handles, core::Receiver<platform::ChildEvent> events,
                          std::uint32_t attempt, std::uint64_t g, std::stop_token stop) {
    // Stays false when the channel closes or the program exits, so those ends also clear the live
    // monitor entry.
    bool handed_over = false;
    for (bool done = false; !done;) {
        auto received = events.receive_until(std::chrono::steady_clock::now() + kReceiveSlice, stop);
        if (const auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            if (*end == core::ReceiveEnd::Timeout) continue;
            break;  // the channel closed without a termination, or the program is exiting
        }
        auto& event = std::get<platform::ChildEvent>(received);
        if (auto* line = std::get_if<platform::ChildLine>(&event)) {
            log_sidecar_line(line->bytes,
                             line->stream == platform::ChildStream::Stdout ? OutputStream::Stdout : OutputStream::Stderr);
        } else if (auto* failed = std::get_if<platform::ChildReadError>(&event)) {
            logging::error(kSidecarLogTarget, "sidecar event error", {{"error", failed->text}});
            // A read error marks the status Failed but does not end the loop: the child may still
            // be alive, and its exit must still be handled.
            set_status_if_current(handles, g, SidecarStatus::failed(failed->text), failed->text, 0, false);
        } else {
            handed_over = handle_termination(handles, std::get<platform::ChildExit>(event), attempt, g, stop);
            // The exit ends this loop whatever was decided, since a replacement reports through
            // its own channel.
            done = true;
        }
    }
    // Without a successor, nothing watches this generation any more: a later start must not be
    // taken for a duplicate.
    if (!handed_over) clear_live_monitor_if(*handles.live_monitor, g);
}

}  // namespace kestrune::sidecar
