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
//
// A notice carries its arrival time, and the worker sleeps through a window instead of waking for
// every notice: a writer wakes it only when it is idle, so a burst costs one wake-up, and the
// window still closes 30 ms after the first notice, taking exactly the notices that arrived by then.
class NoticeChannel {
public:
    using Clock = std::chrono::steady_clock;

    // False when the worker is gone.
    bool send(EntitiesChanged notice) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            queue_.push_back(Queued{Clock::now(), std::move(notice)});
            wake = idle_;
            idle_ = false;
        }
        if (wake) ready_.notify_one();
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

    // Waits for a first notice, then until `window` after its arrival, and merges into `batch`
    // every notice that arrived by then. False (with whatever was still queued merged) once the
    // sender is gone or a stop was requested: the worker emits that and ends.
    bool next_window(const std::stop_token& stop, std::chrono::milliseconds window, EntitiesBatch& batch) {
        std::unique_lock lock(mutex_);
        idle_ = true;
        ready_.wait(lock, stop, [this] { return !queue_.empty() || senders_gone_; });
        idle_ = false;
        if (queue_.empty()) return false;
        const auto deadline = queue_.front().at + window;
        const bool open = !ready_.wait_until(lock, stop, deadline, [this] { return senders_gone_; }) &&
                          !stop.stop_requested();
        while (!queue_.empty() && (!open || queue_.front().at <= deadline)) {
            batch.merge(queue_.front().notice);
            queue_.pop_front();
        }
        return open;
    }

private:
    struct Queued {
        Clock::time_point at;
        EntitiesChanged notice;
    };
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Queued> queue_;
    bool idle_ = false;  // the worker waits for a first notice and must be woken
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
    EntitiesBatch batch;
    for (;;) {
        const bool open = channel.next_window(stop, window, batch);
        emit_batch(emitter, batch);
        batch.clear();
        if (!open) return;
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
