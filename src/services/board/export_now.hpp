// One receipt export, start to end: find where the file goes (the project's root, checked before
// any receipt is read; or the data folder for the export with packets), read everything in one
// hold of the main lock, build and write the document outside it.
//
// Runs on a blocking thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "services/board/export_files.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::board {

// What an export reads and where it writes: the main database, the registry database (null when
// unavailable; it may know the project's root) and the program's data folder.
struct ExportStores {
    std::shared_ptr<db::DbMutex> db;
    std::shared_ptr<core::PoisonMutex<std::unique_ptr<db::Connection>>> registry;
    std::filesystem::path app_data_dir;
};

struct ExportWritten {
    std::string path;     // as text, unrepresentable characters replaced
    std::uint64_t count = 0;  // entries in the document's "receipts"
};

// Lock labels "receipt_export::resolve_root" and "receipt_export::export_now". A project without
// a known root (project export only): AppError conflict "project <id> has no known root on this
// device; nothing exported".
ExportResult<ExportWritten> export_now(const ExportStores& state, std::string_view project_id, ExportClock::time_point now,
                                       bool include_packets);

}  // namespace kestrune::services::board
