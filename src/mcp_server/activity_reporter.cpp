/*
 * Passes client activity on to the running app without making the caller wait for the network.
 * `report` filters and queues under the mutex, and a single worker takes reports in order and
 * posts them to the app's `/activity` route with the lock released. A report that cannot be
 * delivered is logged and dropped, not retried.
 */
#include "mcp_server/activity_reporter.hpp"

#include "logging/log.hpp"
#include "mcp_server/route_client.hpp"
#include "mcp_server/token_book.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

constexpr std::string_view kLogTarget = "kestrune_mcp::activity";
// Bounds both the waiting reports and the bearers remembered for the gap check.
constexpr std::size_t kMaxQueued = 256;

// Trimmed, without control characters, at most `max_chars` characters; none when nothing is left.
std::optional<std::string> printable(std::string_view text, std::size_t max_chars) {
    const std::string valid = util::text::to_utf8_lossy(text);
    std::string kept;
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const auto decoded = util::text::decode_at(valid, pos);
        // Control characters go before the trim, since removing one can expose a blank at either
        // end.
        if (!util::text::is_control_char(decoded.value)) kept.append(valid, pos, decoded.length);
        pos += decoded.length == 0 ? 1 : decoded.length;
    }
    std::string_view trimmed = util::text::trim_unicode(kept);
    if (trimmed.empty()) return std::nullopt;
    std::string cut;
    std::size_t chars = 0;
    pos = 0;
    // Counts decoded characters, not bytes, so a multi-byte character is kept whole or left out.
    while (pos < trimmed.size() && chars < max_chars) {
        const auto decoded = util::text::decode_at(trimmed, pos);
        const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
        cut.append(trimmed.substr(pos, length));
        pos += length;
        ++chars;
    }
    // The cut can itself end in a blank: "ab cd" cut to 3 characters is "ab ", which becomes "ab".
    std::string_view result = util::text::trim_unicode(cut);
    if (result.empty()) return std::nullopt;
    return std::string(result);
}

}  // namespace

std::string activity_body(const ClientInfo& client, bool initialize) {
    util::json::Writer out;
    out.begin_object();
    out.member("client_name", printable(client.name, kClientNameMaxChars));
    out.member("client_version", printable(client.version, kClientVersionMaxChars));
    out.member("initialize", initialize);
    out.end_object();
    return out.take();
}

ActivityReporter::ActivityReporter(TokenBook& book, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds later_report_gap)
    : book_(book), timeout_(timeout), later_report_gap_(later_report_gap) {}

// There is no worker if `start` was not called or failed. The extra second lets a call in progress
// reach its own timeout first.
ActivityReporter::~ActivityReporter() {
    if (!worker_) return;
    worker_->request_stop();
    worker_->wait_finished(timeout_ + std::chrono::seconds(1));
}

Result<void> ActivityReporter::start(core::WorkerSet& workers) {
    // The worker captures `this`, so the reporter must stay at the same address while it runs.
    // Reports queued before the start wait for it.
    auto worker = core::Worker::start(workers, "kestrune-mcp-activity", [this](std::stop_token stop) { run(stop); });
    if (!worker) return fail(std::move(worker.error()));
    worker_ = std::move(*worker);
    return {};
}

void ActivityReporter::report(const std::string& bearer, const ClientInfo& client, bool initialize) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        // An initialize report skips both checks, yet it still starts a new gap for its bearer.
        // With a gap of 60 s, later reports at 30 s are dropped and one at 60 s passes.
        if (!initialize) {
            if (auto last = last_queued_.find(bearer); last != last_queued_.end() && now - last->second < later_report_gap_) return;
            // Even after the gap, a report still waiting for the same bearer makes another one
            // redundant.
            for (const auto& waiting : queue_) {
                if (waiting.bearer == bearer) return;
            }
        }
        // A full queue drops the new report before its time is recorded, so the loss does not
        // start a gap.
        if (queue_.size() >= kMaxQueued) return;
        // Forgetting every bearer at once keeps the map small; the price is that some may report
        // again before their gap is over.
        if (last_queued_.size() >= kMaxQueued) last_queued_.clear();
        last_queued_[bearer] = now;
        queue_.push_back(Report{bearer, client, initialize});
    }
    wake_.notify_one();
}

void ActivityReporter::run(std::stop_token stop) {
    for (;;) {
        Report next;
        {
            std::unique_lock lock(mutex_);
            // False comes back only when a stop is requested and the queue is empty, so reports
            // already waiting are still sent after the stop.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        send(next);
    }
}

void ActivityReporter::send(const Report& report) {
    // The port is asked for at each send. The report has already left the queue, so it is lost
    // when there is no port.
    const auto port = book_.api_port();
    if (!port) {
        logging::warn(kLogTarget, "client activity not reported: the manifest names no running Kestrune app");
        return;
    }
    const RouteClient routes(*port, report.bearer, std::nullopt, timeout_);
    auto answer = routes.call("POST", "/activity", {}, activity_body(report.client, report.initialize));
    // No answer at all and an answer with a failure status are logged apart; the body is cut to
    // 300 characters to bound the log line.
    if (!answer) {
        logging::warn(kLogTarget, "client activity report failed", {{"error", answer.error().to_string()}});
    } else if (!answer->ok()) {
        logging::warn(kLogTarget, "client activity report refused",
                      {{"status", answer->status}, {"error", util::text::truncate_chars(answer->body, 300)}});
    }
}

}  // namespace kestrune::mcp_server
