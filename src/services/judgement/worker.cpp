#include "services/judgement/worker.hpp"

#include <chrono>

#include "core/channel.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/judgement/drain.hpp"
#include "services/judgement/registry.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/policy/undecided.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::worker";
// A wait for a wake ends this often only to notice a program state that went away while idle;
// it never starts a drain by itself.
constexpr std::chrono::hours kIdleWait{1};

// Drains one after another, each to completion; every wake already queued when a drain starts is
// taken with it, so a burst of wakes causes one drain (plus one for wakes during it).
void drain_loop(std::stop_token stop, core::Receiver<ZerkWake>& wakes,
                const std::weak_ptr<const JudgementContext>& weak_context) {
    while (!stop.stop_requested()) {
        auto received = wakes.receive_until(std::chrono::steady_clock::now() + kIdleWait, stop);
        if (auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            if (*end == core::ReceiveEnd::Timeout && !weak_context.expired()) continue;
            return;  // replaced in the registry, stopped by the teardown, or the state is gone
        }
        while (wakes.try_receive()) {
        }
        auto context = weak_context.lock();
        if (!context) return;
        try {
            zerk_drain(*context, stop);
        } catch (...) {
            // Whatever the failure carried may hold ticket text; only the fact is logged.
            logging::error(kTarget, "zerk drain panicked");
        }
    }
}

}  // namespace

std::string drain_gateway_address() { return gateway::gateway_address().value_or(std::string()); }

void zerk_drain(const JudgementContext& context, std::stop_token stop) {
    const std::string gateway = drain_gateway_address();
    const PassEnd end = run_pending(context, gateway, stop);
    // Waiting receipts are local work: they are decided even when the pass stopped early.
    policy::decide_undecided(*context.db, context.events.get(), stop);
    if (end == PassEnd::Drained && !stop.stop_requested() && context.check_canaries) context.check_canaries(gateway, stop);
}

void start_zerk_worker(core::WorkerSet& workers, const std::shared_ptr<const JudgementContext>& context,
                       const std::filesystem::path& db_path) {
    auto key = canonical_zerk_db_path(db_path);
    if (!key) {
        logging::warn(kTarget, "zerk drain not started: database path unresolved", {{"path", db_path.string()}});
        return;
    }
    auto [sender, receiver] = core::make_unbounded_channel<ZerkWake>();
    std::weak_ptr<const JudgementContext> weak = context;
    auto started = core::Worker::start(
        workers, kZerkDrainThreadName,
        [wakes = std::make_shared<core::Receiver<ZerkWake>>(std::move(receiver)), weak](std::stop_token stop) {
            drain_loop(stop, *wakes, weak);
        });
    if (!started) {
        logging::warn(kTarget, "zerk drain thread failed to start", {{"error", started.error().to_string()}});
        return;
    }
    // The first drain picks up whatever an earlier run left queued.
    sender.try_send(ZerkWake{});
    register_zerk_worker(*key, std::move(sender), weak);
    policy::install_undecided_wake([](const std::filesystem::path& canonical) { return wake_zerk_worker_at(canonical); });
}

}  // namespace kestrune::services::judgement
