#include "sync/entity_events.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sync {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::sync::local_events";
constexpr std::string_view kWorkerName = "kestrune-entity-events";
}  // namespace

// The unbounded queue between the writers (through the slot) and the one worker. Closed for
// receiving when the sender in the slot is replaced; closed for sending when the worker has ended.
class NoticeChannel {
public:
    enum class Received { Notice, Timeout, Closed };

    // False when the worker is gone.
    bool send(EntitiesChanged notice) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            queue_.push_back(std::move(notice));
        }
        ready_.notify_one();
        return true;
    }

    void close_sending() {
        {
            std::lock_guard lock(mutex_);
            senders_gone_ = true;
        }
        ready_.notify_all();
    }

    void close_receiving() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }

    // The next notice, waiting until `deadline` (none: without a limit); Closed once the sender is
    // gone and the queue empty, or on a stop request.
    Received receive(const std::stop_token& stop, std::optional<std::chrono::steady_clock::time_point> deadline,
                     EntitiesChanged& out) {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return !queue_.empty() || senders_gone_; };
        if (deadline) {
            if (!ready_.wait_until(lock, stop, *deadline, ready)) return stop.stop_requested() ? Received::Closed : Received::Timeout;
        } else if (!ready_.wait(lock, stop, ready)) {
            return Received::Closed;
        }
        if (queue_.empty()) return Received::Closed;
        out = std::move(queue_.front());
        queue_.pop_front();
        return Received::Notice;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<EntitiesChanged> queue_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

EntityEvents::EntityEvents() = default;

EntityEvents::~EntityEvents() {
    if (auto& channel = *slot_.lock_ignoring_poison()) channel->close_sending();
}

void EntityEvents::notify(std::string_view project_id, std::span<const std::string> entities) {
    if (entities.empty()) return;
    // A holder that failed half-way left nothing inconsistent here: the slot is used regardless.
    auto slot = slot_.lock_ignoring_poison();
    if (!*slot) return;
    if (!(*slot)->send(EntitiesChanged{std::string(project_id), {entities.begin(), entities.end()}})) {
        logging::warn(kTarget, "entities-changed worker is gone; event dropped", {{"project_id", project_id}});
    }
}

void EntityEvents::install(std::shared_ptr<NoticeChannel> channel) {
    auto slot = slot_.lock_ignoring_poison();
    if (*slot) (*slot)->close_sending();
    *slot = std::move(channel);
}

void EntitiesBatch::merge(const EntitiesChanged& notice) {
    EntitiesChanged* group = nullptr;
    for (auto& g : groups_) {
        if (g.project_id == notice.project_id) {
            group = &g;
            break;
        }
    }
    if (!group) group = &groups_.emplace_back(EntitiesChanged{notice.project_id, {}});
    for (const auto& name : notice.entities) {
        bool known = false;
        for (const auto& held : group->entities) known = known || held == name;
        if (!known) group->entities.push_back(name);
    }
}

std::string entities_changed_payload(const EntitiesChanged& group) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("project_id", group.project_id);
    writer.key("entities").begin_array();
    for (const auto& name : group.entities) writer.value(name);
    writer.end_array();
    writer.end_object();
    return writer.take();
}

namespace {

void emit_batch(const EventEmitter& emitter, const EntitiesBatch& batch) {
    for (const auto& group : batch.groups()) {
        try {
            emitter(kEntitiesChangedEvent, entities_changed_payload(group));
        } catch (...) {
            logging::warn(kTarget, "entities-changed emitter panicked; event dropped", {{"project_id", group.project_id}});
        }
    }
}

void run_worker(const std::stop_token& stop, NoticeChannel& channel, const EventEmitter& emitter,
                std::chrono::milliseconds window) {
    using Received = NoticeChannel::Received;
    EntitiesBatch batch;
    EntitiesChanged notice;
    for (;;) {
        if (channel.receive(stop, std::nullopt, notice) != Received::Notice) return;
        const auto deadline = std::chrono::steady_clock::now() + window;
        batch.merge(notice);
        Received next;
        while ((next = channel.receive(stop, deadline, notice)) == Received::Notice) batch.merge(notice);
        emit_batch(emitter, batch);
        batch.clear();
        if (next == Received::Closed) return;
    }
}

}  // namespace

void spawn_entities_changed_worker(core::WorkerSet& workers, EntityEvents& slot, EventEmitter emitter,
                                   std::chrono::milliseconds window) {
    auto channel = std::make_shared<NoticeChannel>();
    auto started = core::Worker::start(workers, std::string(kWorkerName),
                                       [channel, emitter = std::move(emitter), window](std::stop_token stop) {
                                           run_worker(stop, *channel, emitter, window);
                                           channel->close_receiving();
                                       });
    if (!started) {
        logging::warn(kTarget, "failed to start the entities-changed worker; local writes will not notify the UI",
                      {{"error", started.error().to_string()}});
        return;
    }
    slot.install(std::move(channel));
}

}  // namespace kestrune::sync
