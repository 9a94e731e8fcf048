#include "services/markdown_export/phase_file_writer.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"
#include "services/markdown_export/markdown_export.hpp"

namespace kestrune::services::markdown_export {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::export::markdown";
constexpr const char* kWorkerName = "kestrune-phase-files";

struct Writer {
    std::shared_ptr<db::DbMutex> db;
    std::filesystem::path data_dir;
    std::shared_ptr<PhaseFileQueue> queue;
    // The worker's own reader of the main file; none for an in-memory database.
    std::optional<db::Connection> reader;
};

void log_not_written(const std::string& project_id, const std::string& phase_id, const AppError& error) {
    // A project deleted after its write has no folder to keep current.
    if (error.kind() == AppError::Kind::NotFound) return;
    logging::warn(kTarget, "phase files not written",
                  {{"project_id", project_id}, {"phase_id", phase_id}, {"error", error.to_string()}});
}

// The phase ids to export for one project: one owed "every phase file" covers the single phases
// owed beside it.
std::vector<std::string> phases_to_write(const std::set<std::string>& phases) {
    if (phases.contains(std::string())) return {std::string()};
    return {phases.begin(), phases.end()};
}

// Reads, renders and writes each file under the main lock, as every write did before the worker:
// once the queue is closed, writes export their own files under that lock, and a file of ours
// written outside it could land after theirs with older rows.
void write_owed_under_lock(const Writer& writer, const OwedPhaseFiles& owed) {
    for (const auto& [project_id, phases] : owed) {
        auto held = db::lock_db(writer.db, "markdown_export::phase_files");
        if (!held) {
            logging::warn(kTarget, "phase files not written", {{"project_id", project_id}, {"error", held.error().to_string()}});
            return;
        }
        for (const auto& phase_id : phases_to_write(phases)) {
            auto written = export_markdown(**held, writer.data_dir, sync::MarkdownExport::PhaseFiles, project_id, phase_id);
            if (!written) log_not_written(project_id, phase_id, written.error());
        }
    }
}

struct Owed {
    std::string project_id;
    std::string phase_id;
    PreparedExport prepared;
};

// Reads every owed file's rows in one read transaction on the worker's reader, then renders and
// writes them with no lock held: a thousand-task phase costs the writers nothing but the moment it
// takes to fix what the reader sees. That moment is taken under the main lock, so a write whose
// transaction is still open when it queues its phase (a nested apply) has ended before the read.
void write_owed_from_reader(Writer& writer, const OwedPhaseFiles& owed) {
    {
        auto held = db::lock_db(writer.db, "markdown_export::phase_files");
        if (!held) {
            logging::warn(kTarget, "phase files not written", {{"error", held.error().to_string()}});
            return;
        }
        if (auto begun = db::begin_fixed_read(*writer.reader); !begun) {
            logging::warn(kTarget, "phase files not written", {{"error", begun.error().to_string()}});
            return;
        }
    }
    std::vector<Owed> prepared;
    for (const auto& [project_id, phases] : owed) {
        for (const auto& phase_id : phases_to_write(phases)) {
            auto read = prepare_export(*writer.reader, writer.data_dir, sync::MarkdownExport::PhaseFiles, project_id,
                                       phase_id);
            if (!read) {
                log_not_written(project_id, phase_id, read.error());
                continue;
            }
            prepared.push_back({project_id, phase_id, std::move(*read)});
        }
    }
    // Ended before the files are written, so the WAL is not held back while they are.
    (void)writer.reader->execute_batch("COMMIT");
    for (const auto& file : prepared) {
        if (auto written = write_prepared(file.prepared); !written) log_not_written(file.project_id, file.phase_id, written.error());
    }
}

void write_owed(Writer& writer, const OwedPhaseFiles& owed) {
    if (owed.empty()) return;
    if (writer.reader && writer.queue->is_open()) {
        write_owed_from_reader(writer, owed);
    } else {
        write_owed_under_lock(writer, owed);
    }
}

std::optional<db::Connection> open_reader(db::DbMutex& db) {
    std::string file;
    {
        auto held = db::db_lock_guard(db, "markdown_export::phase_files");
        if (held.poisoned) return std::nullopt;
        file = held.guard->main_file_name();
    }
    if (file.empty()) return std::nullopt;
    auto reader = db::open_snapshot_reader(file);
    if (!reader) {
        logging::warn(kTarget, "phase file reader not opened; phase files are read under the database lock",
                      {{"error", reader.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*reader);
}

}  // namespace

Result<void> start_phase_file_writer(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                     std::filesystem::path data_dir, std::shared_ptr<PhaseFileQueue> queue) {
    auto writer = std::make_shared<Writer>();
    writer->reader = open_reader(*db);
    writer->db = std::move(db);
    writer->data_dir = std::move(data_dir);
    writer->queue = queue;
    return core::start_owed_work_writer<OwedPhaseFiles>(
        workers, kWorkerName, std::move(queue), [writer](const OwedPhaseFiles& owed) { write_owed(*writer, owed); },
        kPhaseFileWindow);
}

}  // namespace kestrune::services::markdown_export
