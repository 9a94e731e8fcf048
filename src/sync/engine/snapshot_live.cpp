#include "sync/engine/snapshot_live.hpp"

#include "logging/log.hpp"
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

// Where this member stands against the room's log up to `upto_seq`: below it (or with something
// waiting or held), at it with nothing waiting, or past it. Past it, its tables hold operations
// above the number: a snapshot sealed from them under that number would have every member served
// it (at that floor, with the log above it sent again) take those operations twice, creates of
// rows deleted meanwhile among them.
enum class AnswerPosition { Below, At, Past };
Result<AnswerPosition> answer_position(LiveContext& live, std::int64_t upto_seq) {
    Watermark& watermark = live.watermark;
    if (auto loaded = load_known_last_seq(live.db(), live.project_id(), watermark); !loaded) return fail(loaded.error());
    if (*watermark.known_last_seq > upto_seq) return AnswerPosition::Past;
    const bool clean = watermark.waiting_ops.empty() && !first_missing_seq(watermark) && !live.held_waiting;
    return *watermark.known_last_seq == upto_seq && clean ? AnswerPosition::At : AnswerPosition::Below;
}

}  // namespace

Result<void> answer_live_snapshot_request(LiveContext& live, std::int64_t upto_seq) {
    if (auto loaded = load_known_last_seq(live.db(), live.project_id(), live.watermark); !loaded) return loaded;
    // The room asks at its head: a member below it lacks what lies between.
    note_room_seq(live.watermark, upto_seq);
    live.deferred_snapshot_upto = upto_seq;
    if (auto answered = answer_deferred_snapshot_request(live); !answered || !live.deferred_snapshot_upto) return answered;
    logging::info(kSnapshotRequestTarget, "sync live: snapshot request deferred until this member reaches it",
                  {{"project_id", live.project_id()}, {"upto_seq", upto_seq},
                   {"last_seq", live.watermark.known_last_seq.value_or(0)}});
    return {};
}

Result<void> answer_deferred_snapshot_request(LiveContext& live) {
    if (!live.deferred_snapshot_upto) return {};
    const std::int64_t upto_seq = *live.deferred_snapshot_upto;
    auto position = answer_position(live, upto_seq);
    if (!position) return fail(position.error());
    if (*position == AnswerPosition::Below) return {};
    live.deferred_snapshot_upto.reset();
    if (*position == AnswerPosition::Past) {
        logging::info(kSnapshotRequestTarget, "sync live: snapshot request below this member's position passed over, the room asks again",
                      {{"project_id", live.project_id()}, {"upto_seq", upto_seq},
                       {"last_seq", live.watermark.known_last_seq.value_or(0)}});
        return {};
    }
    const auto inputs = answer_inputs(live);
    return with_answer_state(live, [&](SnapshotAnswerState& state) { return answer_snapshot_request(inputs, state, upto_seq); });
}

Result<void> reanswer_live_snapshot_if_requested(LiveContext& live, const std::function<void()>& refresh_keys) {
    // An answer is sealed again only while this member still stands at its number.
    if (live.pending_snapshot_upto) {
        auto position = answer_position(live, *live.pending_snapshot_upto);
        if (!position) return fail(position.error());
        if (*position != AnswerPosition::At) live.pending_snapshot_upto.reset();
    }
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
            if (auto followed = follow_bound_project_id(s, *named); !followed) return fail(followed.error());
        }
    }
    return step;
}

}  // namespace kestrune::sync::engine
