#include "sync/engine/session.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_out_of_step.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "net/websocket_client.hpp"
#include "services/gateway/gateway_address.hpp"
#include "sync/engine/bootstrap.hpp"
#include "sync/engine/capability.hpp"
#include "sync/engine/intake_dispatch.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/engine/intake_live.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/engine/client_frames.hpp"
#include "sync/engine/held_ops.hpp"
#include "sync/engine/baseline.hpp"
#include "sync/engine/outcomes.hpp"
#include "sync/engine/push.hpp"
#include "sync/engine/snapshot_live.hpp"
#include "sync/engine/socket_life.hpp"
#include "sync/engine/socket_url.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/device_keys.hpp"
#include "sync/wire/server_msg.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::registry::spawn_loop";
// How a live phase ends to ask the room again for a damaged operation (no close code of the room).
constexpr std::string_view kRefetchEnd = "asking the room again for an operation that arrived damaged";
constexpr std::string_view kAskAgainEnd = "asking the room again for what is held";
constexpr std::string_view kGapEnd = "asking the room for the operations below those that wait in its order";
using Clock = std::chrono::steady_clock;

void set_status(SessionContext& s, SyncStatus status) {
    // A status that cannot be written is dropped; the session goes on as if it had been.
    (void)set_sync_status(s.db, s.environment.emitter.get(), s.project_id, status);
}

// A header value must not hold a control character other than tab.
bool header_value_ok(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// The capability header when present and of visible ASCII or tab only.
std::optional<std::string> capability_header(const net::HttpHeaders& headers) {
    const std::string* value = headers.find("X-Sync-Capability");
    if (!value) return std::nullopt;
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return *value;
}

constexpr std::string_view kSetupTarget = "kestrune_lib::services::sync::engine::registry::spawn_loop::setup";

// A session's key context: this device's keys, the organisation's data keys and the devices'
// signing keys, fetched anew for every session.
struct SessionKeys {
    seal::CryptoContext keys;
    std::string org_id;
};

// Keys, enrolment, the organisation id, its key ring and roster; or the error text.
std::variant<SessionKeys, std::string> setup(SessionContext& s, const std::string& bearer) {
    // The bearer goes with every call below: never in clear to a host other than this machine.
    if (!services::gateway::is_trusted_gateway_url(s.config.gateway_url)) {
        return fmt::format("sync engine: gateway {} is neither https nor http to a loopback host; the session token is not sent",
                           s.config.gateway_url);
    }
    if (!s.environment.device_keys) return std::string("sync engine: no device key store");
    auto device = s.environment.device_keys();
    if (!device) return device.error().to_string();
    if (!is_device_enrolled(s.config.device_id)) {
        auto enrolled = enroll_device({s.config.gateway_url, bearer, s.config.device_id, device->sign_pubkey,
                                       device->kex_pubkey, s.signals.stop_token()});
        if (!enrolled) {
            forget_device_enrolled(s.config.device_id);
            return enrolled.error().to_string();
        }
        remember_device_enrolled(s.config.device_id);
    }
    auto org = db::queries::read_sync_org_id(s.db, s.project_id);
    if (!org) return org.error().to_string();
    if (!*org) return "sync engine: no sync_state.org_id for project " + s.project_id;
    const auto call = engine_gateway_call(s, bearer);
    auto ring = keyring::fetch_org_keys(call, **org);
    if (!ring) return ring.error().to_string();
    auto devices = keyring::fetch_org_devices(call, **org);
    if (!devices) return devices.error().to_string();
    keyring::DeviceRoster roster;
    for (const auto& entry : *devices) {
        if (auto inserted = keyring::insert_roster_device(roster, entry.device_id, entry.sign_pubkey); !inserted) {
            logging::warn(kSetupTarget, "sync engine: dropping malformed device roster entry",
                          {{"device_id", entry.device_id}, {"error", inserted.error().to_string()}});
        }
    }
    return SessionKeys{seal::CryptoContext{s.config.device_id, std::move(device->signing_key), std::move(*ring), std::move(roster)},
                       **org};
}

ConnectError connect_error(const net::WebSocketConnectError& error) {
    if (error.kind == net::WebSocketConnectError::Kind::Refused) {
        if (error.status == 403) return classify_forbidden_handshake(error.body);
        return ConnectError::refused(static_cast<std::uint16_t>(error.status));
    }
    return ConnectError::failed("handshake failed: " + error.text);
}

// Opens the room socket; the connect error, or the socket.
std::variant<std::unique_ptr<net::WebSocketClient>, ConnectError> connect(SessionContext& s, const std::string& bearer) {
    const std::string url = sync_socket_url(s.config.gateway_url, s.config.cloud_project_id);
    if (!socket_may_carry_bearer(url)) {
        return ConnectError::failed(fmt::format("invalid url {}: the session token travels only over wss, or ws to a loopback host", url));
    }
    const std::string authorization = "Bearer " + bearer;
    if (!header_value_ok(authorization)) return ConnectError::failed("invalid bearer header: failed to parse header value");
    if (!header_value_ok(s.config.device_id)) return ConnectError::failed("invalid device id header: failed to parse header value");
    net::WebSocketConnectRequest request;
    request.url = url;
    request.headers.set("Authorization", authorization);
    request.headers.set("X-Kestrune-Device", s.config.device_id);
    request.timeout = s.environment.connect_timeout;
    request.stop = s.signals.stop_token();
    auto socket = net::WebSocketClient::connect(request);
    if (!socket) return connect_error(socket.error());
    return std::move(*socket);
}

// Whether operations are held or missing, or a refused snapshot of the room stands.
Result<bool> out_of_step_here(SessionContext& s, bool held_waiting) {
    if (held_waiting) return true;
    auto refused = db::queries::refused_snapshot(s.db, s.project_id, s.config.cloud_project_id);
    if (!refused) return fail(refused.error());
    return refused->has_value();
}

// The live phase: the end of the socket, a stop, or a failure.
std::variant<FrameWait, AppError> live(SessionContext& s, net::WebSocketClient& socket, seal::CryptoContext& keys,
                                       Watermark watermark) {
    const FrameSink sink = [&socket](const ClientMsg& message) { return send_client_frame(socket, message, "sync live: send"); };
    LiveContext context{s, sink, keys};
    context.watermark = std::move(watermark);
    // What the backfill left missing waits for the room from the live phase's start.
    context.watermark.waiting_since = Clock::now();
    context.deferred_snapshot_upto = std::exchange(s.reconnect.snapshot_request_upto, std::nullopt);
    const auto publish_missing = [&] { s.signals.missing_room_seq = first_missing_seq(context.watermark).value_or(0); };
    // However the phase ends: no gap is shown for a session that is gone, and a snapshot request
    // not reached yet goes to the next session.
    struct PhaseEnd {
        SessionContext& s;
        LiveContext& context;
        ~PhaseEnd() {
            s.signals.missing_room_seq = 0;
            s.reconnect.snapshot_request_upto = context.deferred_snapshot_upto;
        }
    } phase_end{s, context};
    PushState& push = context.push;
    const KeyRefreshSource key_source{s.config.gateway_url, s.environment.bearer, s.signals.stop_token()};
    // Built at each drain: an adoption may have changed the project id meanwhile.
    auto drain = [&] {
        return drain_outbox(sink, DrainContext{s.db, s.project_id, keys, push.pushed, s.environment.emitter.get()});
    };
    auto refresh_and_drain = [&]() -> Result<void> {
        refresh_org_keys_if_requested(push, s.db, s.project_id, keys, key_source);
        return drain();
    };
    // What was written while the engine was not live goes first; no key refresh before it.
    if (auto drained = drain(); !drained) return std::move(drained.error());
    if (auto retried = retry_held_at_phase_start(context); !retried) return std::move(retried.error());
    auto held_backoff = std::chrono::duration_cast<Clock::duration>(kHeldRetryFirst);
    auto next_held_retry = Clock::now() + held_backoff;
    bool was_waiting = context.held_waiting;
    // While operations are held, they are tried again with a refresh of what they lack, sooner
    // at first and then up to every refresh period.
    auto retry_held = [&]() -> Result<void> {
        auto needs = held_needs(s.db, s.config.cloud_project_id);
        if (!needs) return fail(needs.error());
        const bool roster_fetched = refresh_keys_for_held(s, keys, *needs);
        if (auto retried = retry_held_ops(s, keys); !retried) return fail(retried.error());
        if (roster_fetched) {
            if (auto refused = refuse_unlisted_held_ops(s, keys); !refused) return fail(refused.error());
        }
        auto after = held_needs(s.db, s.config.cloud_project_id);
        if (!after) return fail(after.error());
        context.held_waiting = after->any;
        return {};
    };
    // A damaged operation of the backfill is asked for again before anything else.
    if (s.reconnect.refetch_from) return FrameWait{FrameWait::Kind::Closed, std::nullopt, 0, std::string(kRefetchEnd)};
    if (auto answered = answer_deferred_snapshot_request(context); !answered) return std::move(answered.error());
    publish_missing();
    // Unlike the session's other status writes, a live phase that cannot say so does not go on.
    if (auto connected = set_sync_status(s.db, s.environment.emitter.get(), s.project_id, SyncStatus::Connected); !connected) {
        return std::move(connected.error());
    }
    auto next_ping = Clock::now() + kPingPeriod;
    auto next_refresh = Clock::now() + kRefreshPeriod;
    while (true) {
        const auto now = Clock::now();
        if (context.held_waiting && !was_waiting) {
            held_backoff = std::chrono::duration_cast<Clock::duration>(kHeldRetryFirst);
            next_held_retry = now + held_backoff;
        }
        was_waiting = context.held_waiting;
        if (context.held_waiting && now >= next_held_retry) {
            if (auto retried = retry_held(); !retried) return std::move(retried.error());
            if (auto answered = answer_deferred_snapshot_request(context); !answered) return std::move(answered.error());
            held_backoff = std::min(held_backoff * 2, std::chrono::duration_cast<Clock::duration>(kRefreshPeriod));
            next_held_retry = Clock::now() + held_backoff;
            was_waiting = context.held_waiting;
        }
        if (now >= next_refresh) {
            next_refresh = now + kRefreshPeriod;
            if (auto bearer = s.environment.bearer ? s.environment.bearer() : std::nullopt) {
                if (auto sent = send_client_frame(socket, Refresh{*bearer}, "sync live: send"); !sent) return std::move(sent.error());
            }
            // The refresh tick doubles as the periodic safety drain.
            if (auto drained = refresh_and_drain(); !drained) return std::move(drained.error());
            // And asks the room again while rows wait for a maintainer's snapshot.
            auto awaited = db::queries::count_missing_awaited_rows(s.db, s.project_id);
            if (!awaited) return std::move(awaited.error());
            if (*awaited > 0) return FrameWait{FrameWait::Kind::Closed, std::nullopt, 0, std::string(kAskAgainEnd)};
        }
        // A gap the room did not fill in time (a live frame lost or late, a backfill that left an
        // operation out), whatever comes above it: the next hello's backfill starts below it.
        const bool gap_open = first_missing_seq(context.watermark).has_value();
        const auto gap_deadline = context.watermark.waiting_since + kGapWait;
        if (gap_open && now >= gap_deadline) {
            return FrameWait{FrameWait::Kind::Closed, std::nullopt, 0, std::string(kGapEnd)};
        }
        if (now >= next_ping) {
            next_ping = now + kPingPeriod;
            if (auto pinged = socket.ping(); !pinged) return AppError::other("sync live: send: " + pinged.error().payload_text());
        }
        auto deadline = std::min(next_ping, next_refresh);
        if (context.held_waiting) deadline = std::min(deadline, next_held_retry);
        if (gap_open) deadline = std::min(deadline, gap_deadline);
        auto frame = next_server_frame(s, socket, deadline);
        switch (frame.kind) {
            case FrameWait::Kind::Woken:
                // The user asked the room again while something keeps the project out of step: a new
                // session, whose hello starts below what is held (and takes the room's snapshot again).
                if (s.signals.take_ask_again()) {
                    auto stuck = out_of_step_here(s, context.held_waiting || first_missing_seq(context.watermark).has_value());
                    if (!stuck) return std::move(stuck.error());
                    if (*stuck) {
                        s.reconnect.ask_for_held = true;
                        return FrameWait{FrameWait::Kind::Closed, std::nullopt, 0, std::string(kAskAgainEnd)};
                    }
                }
                if (auto drained = refresh_and_drain(); !drained) return std::move(drained.error());
                continue;
            case FrameWait::Kind::TimedOut: continue;
            case FrameWait::Kind::Failed: return AppError::other(frame.text);
            case FrameWait::Kind::Closed:
            case FrameWait::Kind::Stopped: return frame;
            case FrameWait::Kind::Message: break;
        }
        if (const auto* ack = std::get_if<wire::Ack>(&*frame.message)) {
            if (auto handled = handle_ack(s.db, ack->op_id, ack->seq); !handled) return std::move(handled.error());
            forget_pushed(push, ack->op_id);
            if (auto moved = advance_last_seq(context, ack->seq); !moved) return std::move(moved.error());
            on_ack_handled(push);
            if (auto answered = answer_deferred_snapshot_request(context); !answered) return std::move(answered.error());
            publish_missing();
        } else if (const auto* reject = std::get_if<wire::Reject>(&*frame.message)) {
            if (auto handled = on_reject_frame(push, s.db, *reject); !handled) return std::move(handled.error());
        } else {
            if (auto handled = dispatch_live_frame(context, *frame.message); !handled) return std::move(handled.error());
            if (auto answered = answer_deferred_snapshot_request(context); !answered) return std::move(answered.error());
            publish_missing();
            if (s.reconnect.refetch_from) return FrameWait{FrameWait::Kind::Closed, std::nullopt, 0, std::string(kRefetchEnd)};
            continue;
        }
        // A whole-frame key refusal: the key ring again, then the phase's last snapshot answer under it.
        const auto refresh_keys = [&] { refresh_org_keys_if_requested(push, s.db, s.project_id, keys, key_source); };
        if (auto reanswered = reanswer_live_snapshot_if_requested(context, refresh_keys); !reanswered) {
            return std::move(reanswered.error());
        }
        if (auto redrained = redrain_if_requested(push, refresh_and_drain); !redrained) return std::move(redrained.error());
    }
}

EngineDecision after_failure(SessionContext& s, std::string_view message, const std::string& error) {
    logging::warn(kTarget, message, {{"project_id", s.project_id}, {"error", error}});
    return session_failure_outcome(s.db, s.environment.emitter.get(), s.project_id);
}

}  // namespace

EngineDecision run_session(SessionContext& s) {
    auto stored = db::queries::read_sync_status(s.db, s.project_id);
    const bool was_revoked = stored && *stored && **stored == sync_status_text(SyncStatus::Revoked);
    // Revoked, or offline after a back-off, stays until the room lets this device in.
    const bool held_until_connected =
        was_revoked || (s.reconnect.backed_off && stored && *stored && **stored == sync_status_text(SyncStatus::Offline));
    if (!held_until_connected) set_status(s, SyncStatus::Syncing);

    const auto bearer = s.environment.bearer ? s.environment.bearer() : std::nullopt;
    if (!bearer) {
        set_status(s, SyncStatus::Offline);
        return EngineDecision::backoff();
    }

    if (s.signals.stop_requested()) return EngineDecision::stop(false);
    auto keys = setup(s, *bearer);
    if (auto* failed = std::get_if<std::string>(&keys)) {
        if (s.signals.stop_requested()) return EngineDecision::stop(false);
        return after_failure(s, "sync engine: failed to load/enroll device sync keys", *failed);
    }
    auto& session_keys = std::get<SessionKeys>(keys);
    if (s.signals.stop_requested()) return EngineDecision::stop(false);

    auto connected = connect(s, *bearer);
    if (s.signals.stop_requested()) return EngineDecision::stop(false);
    if (auto* error = std::get_if<ConnectError>(&connected)) {
        return connect_failure_outcome(s.db, s.environment.emitter.get(), s.project_id, s.config.device_id, *error,
                                       s.reconnect.not_enrolled_streak);
    }
    auto socket = std::move(std::get<std::unique_ptr<net::WebSocketClient>>(connected));
    s.reconnect.not_enrolled_streak = 0;
    apply_connect_capability(s.db, s.environment.emitter.get(), s.project_id, capability_header(socket->response_headers()));
    if (held_until_connected) set_status(s, SyncStatus::Syncing);

    // The socket's reads end early on a stop or a wake-up while it lives.
    s.signals.set_interrupt(socket->interrupter());
    struct ClearInterrupt {
        EngineSignals& signals;
        ~ClearInterrupt() { signals.set_interrupt({}); }
    } clear_interrupt{s.signals};
    socket->on_frame(stamp_frame_read);
    SocketLife life(s.project_id);

    auto last_seq = db::queries::read_last_seq(s.db, s.project_id).value_or(0);
    // The room holds an intact copy of what arrived damaged: its backfill starts just below it,
    // also when the engine stopped before it was asked for (the ask is kept with the record).
    s.reconnect.refetch_from.reset();
    if (s.signals.take_ask_again()) s.reconnect.ask_for_held = true;
    auto refetch = refetch_ask(s, std::exchange(s.reconnect.ask_for_held, false));
    if (!refetch) return after_failure(s, "sync engine: reading the operations to ask for again failed", refetch.error().to_string());
    if (refetch->from) last_seq = std::min(last_seq, *refetch->from - 1);
    auto hello = hello_position(s.db, s.project_id, last_seq);
    if (!hello) return after_failure(s, "sync engine: reading the rows awaited from a maintainer failed", hello.error().to_string());
    last_seq = *hello;
    auto org = db::queries::read_sync_org_id(s.db, s.project_id);
    if (!org || !*org) {
        return after_failure(s, "sync engine: no sync_state.org_id for this project at bootstrap; backing off",
                             org ? std::string() : org.error().to_string());
    }

    BootstrapInputs inputs{s, *socket, session_keys.keys, session_keys.org_id, *bearer, last_seq};
    auto booted = bootstrap_session(inputs);
    if (auto* error = std::get_if<AppError>(&booted)) {
        life.note_error(s.project_id, error->to_string());
        return after_failure(s, "sync engine: bootstrap failed", error->to_string());
    }
    if (auto* ended = std::get_if<FrameWait>(&booted)) {
        if (ended->kind == FrameWait::Kind::Stopped) return EngineDecision::stop(false);
        life.note_closed(s.project_id, ended->code, ended->text);
        return close_outcome(s.db, s.environment.emitter.get(), s.project_id, ended->code, ended->text,
                             s.reconnect.refresh_streak, s.reconnect.reconnect_streak);
    }
    auto& ready = std::get<BootstrapReady>(booted);
    if (auto ended = end_unanswered_refetches(s, refetch->op_ids); !ended) {
        return after_failure(s, "sync engine: settling the operations asked for again failed", ended.error().to_string());
    }
    s.reconnect.refresh_streak = 0;
    s.reconnect.reconnect_streak = 0;
    life.note_connected(s.project_id, ready.ready_last_seq, ready.ready_epoch);
    // A request of the old sequence asks for nothing of the reset room's.
    if (ready.room_reset) s.reconnect.snapshot_request_upto.reset();
    if (ready.room_reset &&
        !reseed_reset_room(s.db, s.project_id, ready.ready_epoch, [&] { s.signals.wake(); })) {
        set_status(s, SyncStatus::Offline);
        return EngineDecision::backoff();
    }

    const auto live_start = Clock::now();
    auto ended = live(s, *socket, session_keys.keys, std::move(ready.watermark));
    s.reconnect.last_live_duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - live_start);
    if (auto* error = std::get_if<AppError>(&ended)) {
        life.note_error(s.project_id, error->to_string());
        return after_failure(s, "sync engine: live loop failed", error->to_string());
    }
    auto& frame = std::get<FrameWait>(ended);
    if (frame.kind == FrameWait::Kind::Stopped) return EngineDecision::stop(false);
    if (frame.kind == FrameWait::Kind::Closed && (frame.text == kRefetchEnd || frame.text == kAskAgainEnd || frame.text == kGapEnd)) {
        return EngineDecision::reconnect_now();
    }
    life.note_closed(s.project_id, frame.code, frame.text);
    return close_outcome(s.db, s.environment.emitter.get(), s.project_id, frame.code, frame.text,
                         s.reconnect.refresh_streak, s.reconnect.reconnect_streak);
}

}  // namespace kestrune::sync::engine
