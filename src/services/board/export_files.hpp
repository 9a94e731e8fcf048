// Where receipt export files go and how they are written.
//
// The project export lands in "<root>/.kestrune/receipts-export-<UTC date>.json", written through
// the confined-write road (no link followed anywhere below the root, temporary file renamed into
// place). The export with packets carries claim evidence and judgement packets, so it never goes
// into the project: "<data folder>/exports/<project id>/receipts-export-with-packets-<date>.json",
// and after a successful write the older packet exports of that folder are deleted so only the
// newest remains (deleting a project removes the whole folder: services/projects/project_delete).
// One file per UTC day and form; a second export that day replaces it.
//
// Runs on a blocking thread; holds no lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.hpp"
#include "integrations/integration_error.hpp"
#include "services/board/export_document.hpp"

namespace kestrune::services::board {

struct ReceiptExportError {
    struct RootRefused { std::string text; };         // answered 409 "<text>; nothing exported"
    struct UnsafePath { integrations::AgentFileError error; };  // 403 "refusing unsafe path: <why>"
    struct FileInUse { std::filesystem::path path; };  // 409 "<path> is open in another program; …"
    using Value = std::variant<AppError, RootRefused, UnsafePath, FileInUse>;
    Value value;

    std::string display() const;
};

template <typename T>
using ExportResult = std::expected<T, ReceiptExportError>;

using ExportClock = std::chrono::system_clock;

// "receipts-export-<UTC %Y-%m-%d>.json".
std::string export_file_name(ExportClock::time_point when);

// The project export's file for this root, after checking the root: absolute without "..",
// existing, a folder, and the file reached below it without a link.
ExportResult<std::filesystem::path> project_export_path(const std::filesystem::path& root,
                                                        ExportClock::time_point when);

ExportResult<std::filesystem::path> write_export_to_project(const std::filesystem::path& root,
                                                            const ReceiptExportDocument& document);
ExportResult<std::filesystem::path> write_packet_export(const std::filesystem::path& data_folder,
                                                        std::string_view project_id,
                                                        const ReceiptExportDocument& document);

// Non-empty and only ASCII letters, digits, "-" and "_": safe as one folder name.
bool usable_export_project_id(std::string_view project_id);

}  // namespace kestrune::services::board
