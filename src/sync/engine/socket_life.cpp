/*
 * Keeps one record per socket and writes its closing log line from the destructor, so each way of
 * leaving the owning scope reports it. The note methods only store how the socket ended; the
 * destructor picks the wording from what is stored. The time of the last frame lives outside the
 * object, per thread, so construction, frame stamps and destruction must happen on the same
 * thread.
 */
#include "sync/engine/socket_life.hpp"

#include "logging/log.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::socket_life";
// The log key "frame_in_last_60s" spells this value out, so the two have to change together.
constexpr std::chrono::seconds kRecentFrame{60};

thread_local std::optional<std::chrono::steady_clock::time_point> last_frame_read;

}  // namespace

void stamp_frame_read() { last_frame_read = std::chrono::steady_clock::now(); }

SocketLife::SocketLife(std::string project_id)
    : project_id_(std::move(project_id)), started_at_(std::chrono::steady_clock::now()) {
    // Without this reset, a frame read on the thread's previous socket could count as recent for
    // this one.
    last_frame_read.reset();
}

SocketLife::~SocketLife() {
    const auto now = std::chrono::steady_clock::now();
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(now - started_at_).count();
    // With no frame read the result is false. The bound is strict: a frame 59 s old counts, one
    // exactly 60 s old does not.
    const bool recent = last_frame_read && (*last_frame_read > now || now - *last_frame_read < kRecentFrame);
    if (closed_) {
        logging::info(kTarget, "sync engine: socket closed",
                      {{"project_id", project_id_}, {"code", closed_->code}, {"reason", closed_->reason},
                       {"lifetime_secs", lifetime}, {"frame_in_last_60s", recent}});
    } else if (error_) {
        logging::info(kTarget, "sync engine: socket closed",
                      {{"project_id", project_id_}, {"error", *error_}, {"lifetime_secs", lifetime},
                       {"frame_in_last_60s", recent}});
    } else {
        logging::info(kTarget, "sync engine: socket closed",
                      {{"project_id", project_id_}, {"reason", "ended locally (shutdown or local failure)"},
                       {"lifetime_secs", lifetime}, {"frame_in_last_60s", recent}});
    }
}

void SocketLife::note_connected(std::string_view project_id, std::int64_t last_seq, std::optional<std::int64_t> epoch) {
    project_id_ = project_id;
    if (epoch) {
        logging::info(kTarget, "sync engine: connected", {{"project_id", project_id}, {"last_seq", last_seq}, {"epoch", *epoch}});
    } else {
        logging::info(kTarget, "sync engine: connected", {{"project_id", project_id}, {"last_seq", last_seq}});
    }
}

void SocketLife::note_closed(std::string_view project_id, std::uint16_t code, std::string_view reason) {
    project_id_ = project_id;
    // An ending replaces the one noted before it, so at most one of the two is set and the last
    // call decides the log record.
    closed_ = Closed{code, std::string(reason)};
    error_.reset();
}

void SocketLife::note_error(std::string_view project_id, std::string_view error) {
    project_id_ = project_id;
    error_ = std::string(error);
    closed_.reset();
}

}  // namespace kestrune::sync::engine
