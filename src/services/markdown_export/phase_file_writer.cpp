#include "services/markdown_export/phase_file_writer.hpp"

#include <utility>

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

Result<void> start_phase_file_writer(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                     std::filesystem::path data_dir, std::shared_ptr<PhaseFileQueue> queue) {
    return core::start_owed_work_writer<OwedPhaseFiles>(
        workers, kWorkerName, std::move(queue),
        [db = std::move(db), data_dir = std::move(data_dir)](const OwedPhaseFiles& owed) {
            write_owed(db, data_dir, owed);
        });
}

}  // namespace kestrune::services::markdown_export
