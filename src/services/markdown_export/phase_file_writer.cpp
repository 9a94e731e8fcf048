#include "services/markdown_export/phase_file_writer.hpp"

#include <utility>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/markdown_export/markdown_export.hpp"

namespace kestrune::services::markdown_export {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::export::markdown";
constexpr const char* kWorkerName = "kestrune-phase-files";

void write_owed(const std::shared_ptr<db::DbMutex>& db, const std::filesystem::path& data_dir,
                const OwedPhaseFiles& owed) {
    for (const auto& [project_id, phases] : owed) {
        auto held = db::lock_db(db, "markdown_export::phase_files");
        if (!held) {
            logging::warn(kTarget, "phase files not written", {{"project_id", project_id}, {"error", held.error().to_string()}});
            return;
        }
        // One owed "every phase file" covers the single phases owed beside it.
        const bool every = phases.contains(std::string());
        for (const auto& phase_id : phases) {
            if (every && !phase_id.empty()) continue;
            auto written = export_markdown(**held, data_dir, sync::MarkdownExport::PhaseFiles, project_id, phase_id);
            // A project deleted after its write has no folder to keep current.
            if (!written && written.error().kind() != AppError::Kind::NotFound) {
                logging::warn(kTarget, "phase files not written",
                              {{"project_id", project_id}, {"phase_id", phase_id}, {"error", written.error().to_string()}});
            }
        }
    }
}

}  // namespace

bool PhaseFileQueue::add(const std::string& project_id, const std::string& phase_id) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        owed_[project_id].insert(phase_id);
    }
    ready_.notify_one();
    return true;
}

OwedPhaseFiles PhaseFileQueue::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !owed_.empty(); });
    return std::exchange(owed_, {});
}

OwedPhaseFiles PhaseFileQueue::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    return std::exchange(owed_, {});
}

void PhaseFileQueue::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

Result<void> start_phase_file_writer(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                     std::filesystem::path data_dir, std::shared_ptr<PhaseFileQueue> queue) {
    queue->open();
    auto started = core::Worker::start(workers, kWorkerName, [db, data_dir, queue](std::stop_token stop) {
        while (!stop.stop_requested()) write_owed(db, data_dir, queue->take(stop));
        // What was queued before the exit is written before the worker ends.
        write_owed(db, data_dir, queue->close());
    });
    if (!started) {
        queue->close();
        return fail(started.error());
    }
    return {};
}

}  // namespace kestrune::services::markdown_export
