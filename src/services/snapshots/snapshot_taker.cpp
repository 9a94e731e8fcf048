#include "services/snapshots/snapshot_taker.hpp"

#include <atomic>
#include <chrono>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/open.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "logging/log.hpp"
#include "services/snapshots/auto_snapshot.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::snapshots {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::snapshots::taker";
constexpr const char* kThreadName = "snapshot-taker";
constexpr std::chrono::minutes kIdleWait{1};

// A snapshot whose moment is fixed: a read transaction open on its own reader of the main file.
struct FixedSnapshot {
    std::shared_ptr<db::Connection> reader;  // shared: the queue copies what it holds
    std::string fixed_at;
    std::string trigger;
    std::string label;
    bool automatic = false;
};

enum class WorkerPhase { NotStarted, Running, Failed, Stopped };

void log_not_stored(std::string_view trigger, const AppError& error) {
    logging::warn(kTarget, "snapshot not stored", {{"trigger", trigger}, {"error", error.to_string()}});
}

Result<FixedSnapshot> fix(db::Connection& main, db::Connection& version, std::string trigger, std::string label,
                          bool automatic) {
    const std::string file = main.main_file_name();
    if (file.empty()) return fail(AppError::unavailable("the main database has no file a reader could open"));
    auto reader = db::open_snapshot_reader(file);
    if (!reader) return fail(std::move(reader.error()));
    // Run while the writer still holds the main lock: from here on the reader sees the plan as the
    // triggering write committed it.
    if (auto begun = db::begin_fixed_read(*reader); !begun) return fail(std::move(begun.error()));
    auto now = db::queries::version_db_now(version);
    if (!now) return fail(std::move(now.error()));
    return FixedSnapshot{std::make_shared<db::Connection>(std::move(*reader)), std::move(*now), std::move(trigger),
                         std::move(label), automatic};
}

}  // namespace

struct SnapshotTaker::State {
    State(VersionDb* db, std::shared_ptr<sync::EntityEvents> notices) : version_db(db), events(std::move(notices)) {
        auto [tx, rx] = core::make_unbounded_channel<FixedSnapshot>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }

    VersionDb* version_db;
    std::shared_ptr<sync::EntityEvents> events;
    std::optional<core::Sender<FixedSnapshot>> sender;
    std::optional<core::Receiver<FixedSnapshot>> receiver;  // handed to the worker at its start
    std::atomic<WorkerPhase> phase{WorkerPhase::NotStarted};
    // Set by a due check under the main lock, cleared by whoever finishes that snapshot.
    std::atomic<bool> auto_in_flight{false};
};

namespace {

void tell_page(const SnapshotTaker::State& state) {
    if (!state.events) return;
    const std::string entities[] = {std::string(kSnapshotEntity)};
    state.events->notify("", entities);
}

Result<std::int64_t> insert_fixed(VersionDb& version_db, const FixedSnapshot& snapshot, const std::string& body) {
    auto guard = version_db.lock();
    if (!guard) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    if (!**guard) return fail(AppError::unavailable("the version history database is not open"));
    return db::queries::insert_spec_snapshot_at(***guard, snapshot.fixed_at, body, snapshot.trigger, snapshot.label);
}

void store_fixed(SnapshotTaker::State& state, FixedSnapshot snapshot) {
    auto body = capture_plan_body(*snapshot.reader);
    snapshot.reader.reset();  // ends the read transaction before the insert waits for its mutex
    Result<std::int64_t> stored = body ? insert_fixed(*state.version_db, snapshot, *body) : fail(body.error());
    if (snapshot.automatic) state.auto_in_flight.store(false);
    if (!stored) log_not_stored(snapshot.trigger, stored.error());
    else tell_page(state);
}

// Fixed snapshots in order until stopped. Then the queue is closed, so later snapshots are taken on
// their callers' connections, and the ones already given are stored: a milestone dropped here
// would never be taken again.
void store_loop(const std::stop_token& stop, core::Receiver<FixedSnapshot>& fixed, SnapshotTaker::State& state) {
    for (;;) {
        auto received = fixed.receive_until(std::chrono::steady_clock::now() + kIdleWait, stop);
        if (auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            if (*end == core::ReceiveEnd::Timeout) continue;
            break;
        }
        store_fixed(state, std::move(std::get<FixedSnapshot>(received)));
    }
    state.phase.store(WorkerPhase::Stopped);
    fixed.close();
    while (auto left = fixed.try_receive()) store_fixed(state, std::move(*left));
}

}  // namespace

SnapshotTaker::SnapshotTaker(VersionDb* version_db, std::shared_ptr<sync::EntityEvents> events)
    : state_(std::make_shared<State>(version_db, std::move(events))) {}

SnapshotTaker::~SnapshotTaker() = default;

Result<void> SnapshotTaker::start(core::WorkerSet& workers) {
    if (!state_->receiver) return fail(AppError::conflict("the snapshot worker was already started"));
    auto receiver = std::make_shared<core::Receiver<FixedSnapshot>>(std::move(*state_->receiver));
    state_->receiver.reset();
    // Set before the loop runs, so no snapshot fixed meanwhile is taken for a failed start.
    state_->phase.store(WorkerPhase::Running);
    auto started = core::Worker::start(workers, kThreadName, [receiver, state = state_](std::stop_token stop) {
        store_loop(stop, *receiver, *state);
    });
    if (!started) {
        state_->phase.store(WorkerPhase::Failed);
        // A snapshot fixed in the moment between is stored here; nothing else would read it.
        while (auto left = receiver->try_receive()) store_fixed(*state_, std::move(*left));
        return fail(std::move(started.error()));
    }
    return {};
}

Result<void> SnapshotTaker::auto_snapshot_if_due(db::Connection& main, db::Connection& version) {
    if (state_->auto_in_flight.load()) return {};
    auto due = auto_snapshot_due(version);
    if (!due) return fail(std::move(due.error()));
    if (!*due) return {};
    state_->auto_in_flight.store(true);
    take(main, version, "auto", std::string(kAutoSnapshotLabel), true);
    return {};
}

void SnapshotTaker::milestone(db::Connection& main, db::Connection& version, std::string label) {
    take(main, version, "milestone", std::move(label), false);
}

void SnapshotTaker::take(db::Connection& main, db::Connection& version, std::string trigger, std::string label,
                         bool automatic) {
    if (state_->phase.load() == WorkerPhase::Running) {
        auto fixed = fix(main, version, trigger, label, automatic);
        if (fixed) {
            if (state_->sender->send(std::move(*fixed))) return;
        } else if (!main.main_file_name().empty()) {
            logging::warn(kTarget, "snapshot read under the writer's lock: no reader of the main database",
                          {{"trigger", trigger}, {"error", fixed.error().to_string()}});
        }
    }
    auto stored = store_plan_snapshot(main, version, trigger, label);
    if (automatic) state_->auto_in_flight.store(false);
    if (!stored) log_not_stored(trigger, stored.error());
    else tell_page(*state_);
}

}  // namespace kestrune::services::snapshots
