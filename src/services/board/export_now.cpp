/*
 * Runs one export from start to finish: find the target, read the data, build the document, write
 * the file. For a project export the root is resolved and checked first, so a bad root fails
 * before the larger read. The reads share one hold of the main lock, which ends when read_export
 * returns; assembling and writing happen without it. The same `now` goes through all steps, so the
 * root check, the metrics and the document agree on the time.
 */
#include "services/board/export_now.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/projects.hpp"
#include "services/board/export_assembly.hpp"
#include "services/board/export_rows.hpp"
#include "services/board/metrics_ddr.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::board {

namespace fs = std::filesystem;

namespace {

// The data folder (where the main database lives) inside the roaming application folder.
constexpr const char* kDataFolder = ".kestrune";

std::unexpected<ReceiptExportError> app_failure(AppError error) {
    return std::unexpected(ReceiptExportError{std::move(error)});
}

// Has three outcomes: an error, a root, or an empty optional that sends the caller on to the
// registry. The connected path takes precedence over the remembered one.
Result<std::optional<std::string>> main_db_root(const ExportStores& state, const std::string& project_id) {
    auto locked = db::lock_db(state.db, "receipt_export::resolve_root");
    if (!locked) return fail(locked.error());
    // The row itself is not used; the lookup is there so that its failure ends the export before
    // any root is searched.
    if (auto project = db::queries::get_project_row(**locked, project_id); !project) return fail(project.error());
    auto connected = db::queries::repo_connection_path(**locked, project_id);
    if (!connected) return fail(connected.error());
    if (*connected) return connected;
    if (auto remembered = monitor::remembered_project_root(project_id)) return std::optional<std::string>{remembered->string()};
    return std::optional<std::string>{};
}

Result<std::optional<std::string>> registry_root(const ExportStores& state, const std::string& project_id) {
    // No registry, or one without an open connection, means "no root known" and is not an error; a
    // poisoned lock is.
    if (!state.registry) return std::optional<std::string>{};
    auto registry = state.registry->lock();
    if (!registry) return fail(AppError::other(std::string(core::kPoisonedLockText)));
    if (!**registry) return std::optional<std::string>{};
    // The three dereferences unwrap the lock result, the guard and the connection it holds, which
    // is why the two tests above must come first.
    return db::queries::registry_project_path(***registry, project_id);
}

// The main lock is released before the registry database is asked.
ExportResult<fs::path> resolve_root(const ExportStores& state, const std::string& project_id, ExportClock::time_point now) {
    auto root = main_db_root(state, project_id);
    if (!root) return app_failure(root.error());
    if (!*root) {
        root = registry_root(state, project_id);
        if (!root) return app_failure(root.error());
    }
    if (!*root) {
        return app_failure(AppError::conflict(
            fmt::format("project {} has no known root on this device; nothing exported", project_id)));
    }
    fs::path path(**root);
    // Only the verdict of the check is used. The file path is worked out again at write time, from
    // the document's timestamp, which was made from the same `now`.
    if (auto checked = project_export_path(path, now); !checked) return std::unexpected(checked.error());
    return path;
}

// Holds the results by value so they can outlive the lock under which they were read.
struct ExportReads {
    std::vector<ExportRow> rows;
    DdrMetrics ddr;
    std::optional<std::vector<LabelEvidenceEntry>> label_evidence;
};

// Everything the document holds comes from this one hold, the weekly metrics included; a failed
// read fails the export before any file is written.
Result<ExportReads> read_export(const ExportStores& state, const std::string& project_id, bool include_packets,
                                ExportClock::time_point now) {
    auto locked = db::lock_db(state.db, "receipt_export::export_now");
    if (!locked) return fail(locked.error());
    // Looked up again because the lock was released after the root was resolved, and because an
    // export with packets skips that step altogether.
    if (auto project = db::queries::get_project_row(**locked, project_id); !project) return fail(project.error());
    ExportReads reads;
    if (include_packets) {
        auto evidence = load_label_evidence(**locked, project_id);
        if (!evidence) return fail(evidence.error());
        // Set only on request, even if the list is empty; left unset, the document has no
        // "label_evidence" member.
        reads.label_evidence = std::move(*evidence);
    }
    auto rows = load_export_rows(**locked, project_id);
    if (!rows) return fail(rows.error());
    reads.rows = std::move(*rows);
    auto ddr = compute_ddr_metrics(**locked, project_id, now);
    if (!ddr) return fail(ddr.error());
    reads.ddr = std::move(*ddr);
    return reads;
}

std::string path_text(const fs::path& path) {
    // Paths on Linux are bytes; the answer is JSON text, where the writer replaces invalid UTF-8.
    return path.string();
}

}  // namespace

ExportResult<ExportWritten> export_now(const ExportStores& state, std::string_view project_id, ExportClock::time_point now,
                                       bool include_packets) {
    const std::string id(project_id);
    std::optional<fs::path> root;
    // An export with packets goes to the application's data folder, so it also works for a project
    // whose root is unknown on this device.
    if (!include_packets) {
        auto resolved = resolve_root(state, id, now);
        if (!resolved) return std::unexpected(resolved.error());
        root = std::move(*resolved);
    }
    auto reads = read_export(state, id, include_packets, now);
    if (!reads) return app_failure(reads.error());

    ReceiptExportDocument document = build_export_document(id, reads->rows, now);
    document.ddr = ddr_metrics_json(reads->ddr);
    document.label_evidence = std::move(reads->label_evidence);
    // Counts receipt versions, not tickets: a ticket with three stored versions adds three.
    const std::uint64_t count = document.receipts.size();

    // `root` is set exactly when packets are not included, so only that branch may dereference it.
    auto written = include_packets
                       ? write_packet_export(state.app_data_dir / kDataFolder, id, document)
                       : write_export_to_project(*root, document);
    if (!written) return std::unexpected(written.error());
    return ExportWritten{path_text(*written), count};
}

}  // namespace kestrune::services::board
