#include "sync/engine/snapshot_live.hpp"

#include "sync/engine/adoption.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/engine/keyring_refresh.hpp"
#include "sync/engine/snapshot_answer.hpp"

namespace kestrune::sync::engine {

namespace {

SnapshotAnswerInputs answer_inputs(LiveContext& live) {
    return {live.db(), live.keys, live.project_id(), live.session.config.cloud_project_id,
            live.send};
}

// The phase keeps what the answer remembers; the answer steps work on a copy of it.
template <typename Step>
Result<void> with_answer_state(LiveContext& live, Step&& step) {
    SnapshotAnswerState state{live.pending_snapshot_upto, live.push.reanswer_requested,
                              static_cast<std::uint32_t>(live.push.reanswer_count)};
    auto done = step(state);
    live.pending_snapshot_upto = state.pending_upto;
    live.push.reanswer_requested = state.reanswer_requested;
    live.push.reanswer_count = static_cast<int>(state.reanswer_count);
    return done;
}

}  // namespace

Result<void> answer_live_snapshot_request(LiveContext& live, std::int64_t upto_seq) {
    const auto inputs = answer_inputs(live);
    return with_answer_state(live, [&](SnapshotAnswerState& state) { return answer_snapshot_request(inputs, state, upto_seq); });
}

Result<void> reanswer_live_snapshot_if_requested(LiveContext& live, const std::function<void()>& refresh_keys) {
    const auto inputs = answer_inputs(live);
    return with_answer_state(live, [&](SnapshotAnswerState& state) {
        return reanswer_snapshot_if_requested(inputs, state, refresh_keys);
    });
}

Result<SnapshotFloorStep> take_session_snapshot(SessionContext& s, seal::CryptoContext& keys, const std::string& bearer,
                                                const std::string& org_id, std::int64_t floor, std::uint32_t& retries) {
    const auto call = engine_gateway_call(s, bearer);
    SnapshotFloorInputs inputs{
        SnapshotFetch{s.config.gateway_url, s.config.cloud_project_id, bearer, s.config.device_id, floor, call.timeout,
                      s.signals.stop_token()},
        keys,
        // A failed refresh leaves the roster as it was; the snapshot then fails as unknown.
        [&] { (void)refresh_device_roster(keys, call, org_id); },
        SnapshotBootstrapInputs{s.db, s.version_db, s.environment.data_dir, s.project_id, s.environment.emitter.get(),
                                std::nullopt, s.config.cloud_project_id}};
    auto step = take_room_snapshot(inputs, floor, retries);
    if (!step) return fail(step.error());
    if (const auto* rebuilt = std::get_if<SnapshotRebuilt>(&*step)) {
        const auto named = snapshot_project_id(rebuilt->state);
        if (named && *named != s.project_id) {
            if (auto adopted = adopt_session_project_id(s, *named); !adopted) return fail(adopted.error());
        }
    }
    return step;
}

}  // namespace kestrune::sync::engine
