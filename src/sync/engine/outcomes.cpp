/*
 * Turns a closed room connection, a failed connect or a failed session into an EngineDecision.
 * Each outcome function picks the decision, attempts the status write through write_status and
 * returns the decision whether or not that write worked. The streak counters are the caller's and
 * come in by reference, so the same variables must be passed again next time for the run limits to
 * hold. Nothing here waits or reconnects.
 */
#include "sync/engine/outcomes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "sync/engine/enrolment.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kCloseTarget = "kestrune_lib::services::sync::engine::registry::spawn_loop::close";
constexpr std::string_view kNotEnrolledCode = "DEVICE_NOT_ENROLLED";
// Compared after the streak is raised, so this is the first close of a run that backs off: with 2,
// one 4001 reconnects at once and the second in a row does not.
constexpr std::uint32_t kRefreshesAtOnce = 2;
constexpr std::uint32_t kReconnectsAtOnce = 3;
constexpr std::uint16_t kNotFound = 404;

// The status write of an outcome: a failure is dropped, the outcome stands.
void write_status(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id, SyncStatus status) {
    (void)set_sync_status(connection, emitter, project_id, status);
}

// Shared by the 4003 close and the 404 refusal, so both wait equally long.
EngineDecision revoked_wait() {
    return EngineDecision::wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kRevokedWait));
}

}  // namespace

std::string ConnectError::display() const {
    switch (kind) {
        case Kind::Refused: return fmt::format("handshake refused with HTTP {}", status);
        case Kind::DeviceNotEnrolled: return "handshake refused with HTTP 403 DEVICE_NOT_ENROLLED";
        case Kind::Failed: break;
    }
    // Reached for Failed, the one kind whose text is shown; the other two ignore it.
    return text;
}

// Each check that does not hold falls through to the last return. {"error":{"code":"X"}} gives
// refused(403), which connect_failure_outcome answers with offline and a back off; {"error":"X"}
// is no object and gives not_enrolled.
ConnectError classify_forbidden_handshake(const std::optional<std::string>& body) {
    if (body && !body->empty()) {
        auto read = util::json::parse_answer(*body);
        if (read && read->is_object()) {
            const nlohmann::json& parsed = *read;
            auto error = parsed.find("error");
            if (error != parsed.end() && error->is_object()) {
                auto code = error->find("code");
                if (code != error->end() && code->is_string()) {
                    return code->get<std::string>() == kNotEnrolledCode ? ConnectError::not_enrolled()
                                                                        : ConnectError::refused(403);
                }
            }
        }
    }
    return ConnectError::not_enrolled();
}

// Depends on the code alone, not on the streaks: a second 4001 in a row is still logged as
// RefreshAndReconnect while close_outcome returns a back off. The logged status tells the two
// apart.
std::string_view close_action_name(std::uint16_t code) {
    switch (code) {
        case kCloseRefresh: return "RefreshAndReconnect";
        case kCloseUpdateRequired: return "StopUpdateRequired";
        case kCloseRevoked: return "StopRevoked";
        case kCloseReconnect: return "ReconnectNow";
        default: return "Backoff";
    }
}

// 4001 and 4004 each count their own run and clear the other's; any other code clears both. The
// sequence 4004, 4004, 4004 gives at once, at once, back off.
EngineDecision close_outcome(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                             std::uint16_t code, std::string_view reason, std::uint32_t& refresh_streak,
                             std::uint32_t& reconnect_streak) {
    // Stays empty for an immediate reconnect, so the project keeps the status it shows.
    std::optional<SyncStatus> status;
    // The default for branches that set only a status: a run over its limit and an unknown code.
    EngineDecision decision = EngineDecision::backoff();
    switch (code) {
        case kCloseRefresh:
            reconnect_streak = 0;
            ++refresh_streak;
            if (refresh_streak < kRefreshesAtOnce) decision = EngineDecision::reconnect_now();
            else status = SyncStatus::Offline;
            break;
        case kCloseUpdateRequired:
            refresh_streak = reconnect_streak = 0;
            decision = EngineDecision::stop(true);
            status = SyncStatus::UpdateRequired;
            break;
        case kCloseRevoked:
            refresh_streak = reconnect_streak = 0;
            decision = revoked_wait();
            status = SyncStatus::Revoked;
            break;
        case kCloseReconnect:
            refresh_streak = 0;
            ++reconnect_streak;
            if (reconnect_streak < kReconnectsAtOnce) decision = EngineDecision::reconnect_now();
            else status = SyncStatus::Offline;
            break;
        default:
            refresh_streak = reconnect_streak = 0;
            status = SyncStatus::Offline;
            break;
    }
    // Before the log record, which names the intended status even when this write failed.
    if (status) write_status(connection, emitter, project_id, *status);
    logging::info(kCloseTarget, "sync engine: connection closed",
                  {{"project_id", project_id},
                   {"code", code},
                   {"reason", reason},
                   {"status", status ? sync_status_text(*status) : std::string_view("unchanged")},
                   {"action", close_action_name(code)}});
    return decision;
}

// Traced from a streak of 0: the first not-enrolled refusal forgets the device, sets 1 and
// reconnects without touching the status; the second sets 2, writes offline and backs off.
EngineDecision connect_failure_outcome(db::Connection& connection, const EventEmitter* emitter,
                                       std::string_view project_id, std::string_view device_id,
                                       const ConnectError& error, std::uint32_t& not_enrolled_streak) {
    if (error.kind == ConnectError::Kind::DeviceNotEnrolled) {
        EngineDecision decision = EngineDecision::backoff();
        if (not_enrolled_streak == 0) {
            // The gateway forgot the device (or never saw it): the next session enrols it again.
            forget_device_enrolled(device_id);
            not_enrolled_streak = 1;
            decision = EngineDecision::reconnect_now();
        } else {
            ++not_enrolled_streak;
            write_status(connection, emitter, project_id, SyncStatus::Offline);
        }
        logging::warn(kCloseTarget, "sync engine: connect failed (device not enrolled)",
                      {{"project_id", project_id}, {"error", error.display()}});
        return decision;
    }
    // Any other failure ends the run, so a later not-enrolled refusal forgets the device again.
    not_enrolled_streak = 0;
    const bool revoked = error.kind == ConnectError::Kind::Refused && error.status == kNotFound;
    const SyncStatus status = revoked ? SyncStatus::Revoked : SyncStatus::Offline;
    write_status(connection, emitter, project_id, status);
    logging::warn(kCloseTarget, "sync engine: connect failed",
                  {{"project_id", project_id}, {"error", error.display()}, {"status", sync_status_text(status)}});
    return revoked ? revoked_wait() : EngineDecision::backoff();
}

// Takes no streak, so a failed session between two closes does not break their run here.
EngineDecision session_failure_outcome(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id) {
    write_status(connection, emitter, project_id, SyncStatus::Offline);
    return EngineDecision::backoff();
}

}  // namespace kestrune::sync::engine
