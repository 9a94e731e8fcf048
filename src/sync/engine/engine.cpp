/*
 * Runs a sync engine on a thread of its own and gives the caller a handle to it. launch_engine
 * starts the thread, and engine_task opens the databases and then repeats session, decision and
 * wait until a stop or a terminal close. Handle and thread talk through one EngineSignals object,
 * shared so that either side may end first. The reconnect state and the project id live outside
 * the loop and carry over from one session to the next.
 */
#include "sync/engine/engine.hpp"

#include <pthread.h>

#include <random>
#include <thread>

#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "logging/log.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/session.hpp"
#include "sync/engine/signals.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::registry";
constexpr const char* kThreadName = "kestrune-sync";

// The caller's side: the signals and the thread. Released unjoined, it asks the engine to stop and
// lets the thread end on its own.
class ThreadHandle final : public EngineHandle {
public:
    ThreadHandle(std::shared_ptr<EngineSignals> signals, std::thread thread)
        : signals_(std::move(signals)), thread_(std::move(thread)) {}
    ~ThreadHandle() override {
        // A joined thread is no longer joinable and needs nothing more. One still joinable must be
        // detached, since destroying it as it is would end the process; the thread owns its
        // configuration and a share of the signals, so it can outlive the handle.
        if (!thread_.joinable()) return;
        signals_->request_stop();
        thread_.detach();
    }
    bool stopped() const override { return signals_->stopped.load(); }
    void request_stop() override { signals_->request_stop(); }
    void wake() override { signals_->wake(); }
    void ask_room_again() override { signals_->ask_room_again(); }
    void join() override {
        // A call from the engine's own thread returns at once, because a thread cannot join
        // itself. The destructor then detaches it.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    std::optional<std::chrono::system_clock::time_point> next_session_at() const override {
        const std::int64_t ms = signals_->next_session_ms.load();
        // 0 stands for no planned session; any other value is wall-clock milliseconds since the
        // epoch.
        if (ms == 0) return std::nullopt;
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    }
    std::optional<std::int64_t> missing_room_seq() const override {
        const std::int64_t seq = signals_->missing_room_seq.load();
        // 0 stands for no missing number.
        if (seq == 0) return std::nullopt;
        return seq;
    }

private:
    std::shared_ptr<EngineSignals> signals_;
    std::thread thread_;
};

// The stop settlement of a requested stop.
void finish_engine_loop(const EngineEnvironment& environment, db::Connection& connection, const std::string& project_id) {
    // The registry is held weakly and may be gone, in which case the status is settled here. If it
    // reports a running engine for this project, a newer one has taken over, and settling now
    // would overwrite that engine's status.
    auto registry = environment.registry.lock();
    if (registry && registry->engine_running(project_id)) {
        logging::info(kTarget, "sync engine: displaced by a newer engine; leaving sync_state.status to it",
                      {{"project_id", project_id}});
    } else if (auto settled = settle_status_on_stop(connection, environment.emitter.get(), project_id); !settled) {
        logging::warn(kTarget, "sync engine: failed to settle sync_state.status on stop",
                      {{"project_id", project_id}, {"error", settled.error().to_string()}});
    }
    logging::info(kTarget, "sync engine: loop exited (shutdown)", {{"project_id", project_id}});
}

void engine_task(const EngineConfig& config, const EngineEnvironment& environment, EngineSignals& signals) {
    auto db = db::open_main_db(environment.data_dir / "kestrune.db");
    if (!db) {
        logging::error(kTarget, "sync engine: failed to open governance db",
                       {{"project_id", config.project_id}, {"error", db.error().to_string()}});
        return;
    }
    auto version_db = db::open_version_db(environment.data_dir / "kestrune.version.db");
    if (!version_db) {
        logging::error(kTarget, "sync engine: failed to open version db",
                       {{"project_id", config.project_id}, {"error", version_db.error().to_string()}});
        return;
    }
    ReconnectState reconnect;
    // Kept apart from the constant configuration because a joined project may be given another id
    // while the engine runs.
    std::string project_id = config.project_id;
    std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t divisor = delay_divisor();
    while (true) {
        // A stop that came with an immediate reconnect ends the engine before another session.
        if (signals.stop_requested()) {
            finish_engine_loop(environment, *db, project_id);
            return;
        }
        // Cleared before each session, so that one which never gets live is not judged by the live
        // time of the session before it.
        reconnect.last_live_duration.reset();
        SessionContext session{config, environment, project_id, *db, &*version_db, signals, reconnect};
        const EngineDecision decision = run_session(session);
        // Set anew after every session, so it tells only how the latest one ended.
        reconnect.backed_off = decision.kind == EngineDecision::Kind::Backoff;
        const auto delay = apply_reconnect_policy(reconnect, decision, random);
        // No delay means no further session. A terminal close is only logged here, while a
        // requested stop goes through the stop settlement.
        if (!delay) {
            if (decision.terminal) {
                logging::warn(kTarget, "sync engine: stopped (terminal close)", {{"project_id", project_id}});
            } else {
                finish_engine_loop(environment, *db, project_id);
            }
            return;
        }
        // The division drops the remainder: 1000 ms with a divisor of 400 gives 2 ms, and 300 ms
        // gives 0, which starts the next session at once.
        const auto wait = std::chrono::milliseconds(delay->count() / static_cast<std::int64_t>(divisor));
        if (wait.count() == 0) continue;
        // Published for next_session_at before the wait and cleared right after it, so that a
        // session already under way is not shown as still to come.
        signals.next_session_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      (std::chrono::system_clock::now() + wait).time_since_epoch())
                                      .count();
        const auto end = signals.wait_for(wait);
        signals.next_session_ms = 0;
        // When the time is up or a wake comes, the loop goes straight on to the next session.
        if (end == EngineSignals::WaitEnd::Stop) {
            finish_engine_loop(environment, *db, project_id);
            return;
        }
    }
}

}  // namespace

std::chrono::milliseconds connect_timeout_setting() {
    const auto fallback = static_cast<std::uint64_t>(std::chrono::milliseconds(kConnectLimit).count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(core::env_setting<std::uint64_t>(
        kConnectTimeoutVariable, fallback, [](std::string_view text) -> std::optional<std::uint64_t> {
            auto value = core::parse_unsigned_setting(text);
            // Zero is turned down like text that does not parse, so it never becomes a connect
            // limit of no time at all.
            if (!value || *value == 0) return std::nullopt;
            return value;
        })));
}

// Only a thread that cannot be started is reported as an error. A database that fails to open is
// found later on the thread, and the caller sees it as stopped() turning true.
Result<std::unique_ptr<EngineHandle>> launch_engine(EngineConfig config, EngineEnvironment environment) {
    auto signals = std::make_shared<EngineSignals>();
    std::thread thread;
    try {
        // The closure takes the configuration and environment by move but copies the signals
        // pointer, since the handle built below needs its own share.
        thread = std::thread([config = std::move(config), environment = std::move(environment), signals] {
            ::pthread_setname_np(::pthread_self(), kThreadName);
            // Raised whatever way the work ends, a panic included.
            struct RaiseStopped {
                EngineSignals& signals;
                // The object is declared before the try block, so the flag rises after engine_task
                // has closed its databases and after a caught panic has been reported.
                ~RaiseStopped() { signals.stopped = true; }
            } raise{*signals};
            try {
                engine_task(config, environment, *signals);
            } catch (...) {
                // An exception that left the thread's function would end the whole process, so it
                // is caught and reported here.
                core::report_current_panic(kThreadName);
            }
        });
    } catch (const std::system_error& error) {
        return fail(AppError::other(std::string("OS can't spawn engine thread: ") + error.what()));
    }
    return std::unique_ptr<EngineHandle>(std::make_unique<ThreadHandle>(std::move(signals), std::move(thread)));
}

}  // namespace kestrune::sync::engine
