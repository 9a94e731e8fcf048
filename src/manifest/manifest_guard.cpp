#include "manifest/manifest_guard.hpp"

#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "core/env_settings.hpp"
#include "core/worker.hpp"

namespace kestrune::manifest {
namespace {

GuardAssessment reclaim(ManifestOwner::Kind kind, std::uint32_t pid = 0) {
    GuardAssessment outcome;
    outcome.kind = GuardAssessment::Kind::Reclaim;
    outcome.reason = ManifestOwner{kind, pid};
    return outcome;
}

GuardAssessment foreign_alive(std::uint32_t pid) {
    GuardAssessment outcome;
    outcome.kind = GuardAssessment::Kind::ForeignAlive;
    outcome.pid = pid;
    return outcome;
}

bool api_bound(app::AppState& state) {
    auto address = state.api_address.lock();
    return address && (*address)->has_value();
}

void report_unreadable(const std::string& kind, ManifestGuardState& guard_state) {
    if (guard_state.last_unreadable_kind == kind) {
        logging::debug(kGuardLogTarget, "manifest guard could not read the manifest file; not reclaiming (repeat)",
                       {{"event", "manifest.unreadable"}, {"kind", kind}});
        return;
    }
    logging::warn(kGuardLogTarget, "manifest guard could not read the manifest file; not reclaiming",
                  {{"event", "manifest.unreadable"}, {"kind", kind}});
    guard_state.last_unreadable_kind = kind;
}

void report_foreign_owner(std::uint32_t pid, ManifestGuardState& guard_state) {
    if (guard_state.last_foreign_owner == pid) return;
    logging::warn(kGuardLogTarget, fmt::format("another Kestrune instance (pid {}) owns the manifest; not reclaiming", pid),
                  {{"foreign_pid", pid}});
    guard_state.last_foreign_owner = pid;
}

void try_reclaim(const ManifestOwner& reason, app::AppState& state, ManifestGuardState& guard_state) {
    // The exit teardown sets the flag before it removes the file; a late tick must not bring it back.
    if (state.exiting.load()) return;
    const std::string reason_text = reason.to_string();
    if (!api_bound(state)) {
        logging::debug(kGuardLogTarget, "manifest guard would reclaim, but the API server is not bound yet",
                       {{"event", "manifest.reclaim_deferred"}, {"reason", reason_text}});
        return;
    }
    auto synced = sync_from_state(state);
    if (synced) {
        guard_state.consecutive_failures = 0;
        auto foreign = reason.foreign_pid();
        logging::info(kGuardLogTarget, "manifest guard reclaimed the manifest",
                      {{"event", "manifest.reclaimed"},
                       {"reason", reason_text},
                       {"foreign_pid", foreign ? std::to_string(*foreign) : std::string()}});
        return;
    }
    const bool first_failure = guard_state.consecutive_failures == 0;
    if (guard_state.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++guard_state.consecutive_failures;
    const std::uint32_t count = guard_state.consecutive_failures;
    const logging::Level level = (first_failure || count % kReclaimErrorEvery == 0) ? logging::Level::Error : logging::Level::Debug;
    const std::string_view message = level == logging::Level::Error
                                         ? "manifest guard failed to reclaim the manifest"
                                         : "manifest guard failed to reclaim the manifest (repeat)";
    logging::emit(level, kGuardLogTarget, message,
                  {{"event", "manifest.reclaim_failed"},
                   {"error", synced.error().to_string()},
                   {"reason", reason_text},
                   {"consecutive_failures", count}});
}

}  // namespace

std::string ManifestOwner::to_string() const {
    switch (kind) {
        case Kind::Missing: return "Missing";
        case Kind::Malformed: return "Malformed";
        case Kind::ForeignDead: return fmt::format("ForeignDead {{ pid: {} }}", pid);
        case Kind::ForeignRecycled: return fmt::format("ForeignRecycled {{ pid: {} }}", pid);
    }
    return "Missing";
}

std::optional<std::uint32_t> ManifestOwner::foreign_pid() const {
    if (kind == Kind::ForeignDead || kind == Kind::ForeignRecycled) return pid;
    return std::nullopt;
}

GuardAssessment assess_manifest(const std::expected<std::string, ManifestReadError>& read, std::uint32_t own_pid,
                                const ProcessProbe& probe) {
    if (!read) {
        if (read.error().not_found()) return reclaim(ManifestOwner::Kind::Missing);
        GuardAssessment outcome;
        outcome.kind = GuardAssessment::Kind::Unreadable;
        outcome.unreadable_kind = read.error().kind;
        return outcome;
    }
    auto manifest = parse_manifest(*read);
    if (!manifest) return reclaim(ManifestOwner::Kind::Malformed);
    const std::uint32_t pid = manifest->app.pid;
    if (pid == own_pid) return GuardAssessment{};

    ProcessStatus status = probe(pid);
    if (!status.running) return reclaim(ManifestOwner::Kind::ForeignDead, pid);
    if (!status.start_time) return foreign_alive(pid);
    if (*status.start_time > manifest->app.started_at + kRecycledPidMargin) {
        return reclaim(ManifestOwner::Kind::ForeignRecycled, pid);
    }
    return foreign_alive(pid);
}

void manifest_guard_tick(const std::filesystem::path& path, app::AppState& state, const ProcessProbe& probe,
                         ManifestGuardState& guard_state) {
    auto outcome = assess_manifest(read_manifest_text(path), static_cast<std::uint32_t>(::getpid()), probe);
    if (outcome.kind == GuardAssessment::Kind::Unreadable) {
        report_unreadable(outcome.unreadable_kind, guard_state);
        return;
    }
    guard_state.last_unreadable_kind.reset();
    switch (outcome.kind) {
        case GuardAssessment::Kind::Own:
        case GuardAssessment::Kind::Unreadable: return;
        case GuardAssessment::Kind::ForeignAlive: report_foreign_owner(outcome.pid, guard_state); return;
        case GuardAssessment::Kind::Reclaim: try_reclaim(outcome.reason, state, guard_state); return;
    }
}

std::chrono::milliseconds guard_period() {
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        kGuardPeriodVariable, static_cast<std::uint64_t>(kGuardPeriod.count()), [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            // Zero would spin; the cap keeps the count within a duration.
            if (!ms || *ms == 0 || *ms > kLongestGuardPeriodMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

Result<std::shared_ptr<core::Worker>> start_manifest_guard(core::WorkerSet& workers, std::filesystem::path path,
                                                           std::shared_ptr<app::AppState> state,
                                                           std::chrono::milliseconds period) {
    // The worker keeps only a weak reference, so it never keeps the state alive on its own.
    std::weak_ptr<app::AppState> weak_state = state;
    auto guard_state = std::make_shared<ManifestGuardState>();
    auto tick = [path = std::move(path), weak_state, guard_state] {
        auto strong_state = weak_state.lock();
        if (!strong_state) return;
        manifest_guard_tick(path, *strong_state, process_start_time, *guard_state);
    };
    return core::Worker::every(workers, std::string(kGuardWorkerName), period, std::move(tick));
}

}  // namespace kestrune::manifest
