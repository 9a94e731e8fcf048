/*
 * Keeps a mutex-guarded list of open event streams and pushes out old ones to fit a new one. admit
 * forgets ended streams, makes room under the caller's, the project's and the total bound in turn,
 * and then appends the newcomer, which is never refused.
 */
#include "api/stream_budget.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "logging/log.hpp"
#include "net/http_server.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::api::stream_budget";

struct Admitted {
    std::weak_ptr<net::ResponseStream> stream;
    std::string caller;
    std::string project;
};

// An expired pointer means the stream object is gone, which counts the same as closed.
bool ended(const Admitted& entry) {
    const auto stream = entry.stream.lock();
    return !stream || stream->is_closed();
}
}  // namespace

struct StreamBudget::State {
    StreamBounds bounds;
    std::mutex mutex;
    std::deque<Admitted> admitted;  // oldest first
};

StreamBudget::StreamBudget(StreamBounds bounds) : state_(std::make_unique<State>()) { state_->bounds = bounds; }
StreamBudget::~StreamBudget() = default;

void StreamBudget::admit(const std::shared_ptr<net::ResponseStream>& stream, std::string caller, std::string project) {
    // Strong references, so the streams taken off the list stay alive until they are closed below.
    std::vector<std::shared_ptr<net::ResponseStream>> pushed_out;
    {
        std::lock_guard lock(state_->mutex);
        auto& admitted = state_->admitted;
        // Has to come before any counting: an ended stream still listed would take up a place and
        // push out a live one.
        std::erase_if(admitted, ended);
        // Closes the oldest streams `counts` holds until fewer than `bound` remain.
        const auto make_room = [&](std::size_t bound, const auto& counts) {
            std::size_t held = static_cast<std::size_t>(std::count_if(admitted.begin(), admitted.end(), counts));
            // Stops with one place free for the newcomer: with a bound of 16 and 16 held, one is
            // pushed out and 15 remain.
            for (auto at = admitted.begin(); at != admitted.end() && held >= bound;) {
                if (!counts(*at)) {
                    ++at;
                    continue;
                }
                // The last owner may have let go since the sweep above; the entry is then dropped
                // with nothing to close.
                if (auto open = at->stream.lock()) pushed_out.push_back(std::move(open));
                at = admitted.erase(at);
                --held;
            }
        };
        // Each pass counts what the one before left, so a stream pushed out here also lowers the
        // project and total counts.
        make_room(state_->bounds.per_caller, [&](const Admitted& e) { return e.caller == caller; });
        if (!project.empty()) make_room(state_->bounds.per_project, [&](const Admitted& e) { return e.project == project; });
        // The page's own streams stand outside the total: no other caller's flood ends them, and
        // its own bound holds them.
        if (caller != kPageStreamCaller) {
            make_room(state_->bounds.total, [](const Admitted& e) { return e.caller != kPageStreamCaller; });
        }
        // The strings are moved only now, because the predicates above read them by reference.
        admitted.push_back({stream, std::move(caller), std::move(project)});
    }
    // Closed outside the lock: a stream's close wakes the server's writer.
    for (const auto& old : pushed_out) old->close();
    if (!pushed_out.empty()) {
        logging::info(kTarget, "older event streams closed to make room for a new one",
                      {{"closed", static_cast<std::uint64_t>(pushed_out.size())}});
    }
}

StreamBudget& event_stream_budget() {
    static StreamBudget budget;
    return budget;
}

}  // namespace kestrune::api
