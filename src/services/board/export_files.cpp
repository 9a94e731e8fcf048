/*
 * Names, checks and writes the export files, and turns failures into ReceiptExportError values.
 * Both public writers take the date from the document, settle the target path and go through
 * write_export_file; they differ in the folder and in what surrounds the write. The project form
 * checks the root and updates the ignore rules first, while the packet form creates its folder
 * first and clears other packet exports only after a successful write.
 */
#include "services/board/export_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace fs = std::filesystem;
using integrations::AgentFileError;
using integrations::IntegrationError;

namespace {

constexpr const char* kTarget = "kestrune_lib::services::receipt::export::private";
constexpr std::string_view kPacketPrefix = "receipts-export-with-packets-";
constexpr std::string_view kJsonSuffix = ".json";
// 29 + 10 + 5 characters. It must change together with the prefix or the suffix, or the clean-up
// no longer recognises any file.
constexpr std::size_t kPacketNameLength = 44;  // prefix + YYYY-MM-DD + ".json"

std::unexpected<ReceiptExportError> refuse(ReceiptExportError::Value value) {
    return std::unexpected(ReceiptExportError{std::move(value)});
}

AppError io_error(const std::error_code& code, const fs::path& path) {
    return AppError(core::IoError::from_errno(code.value(), path.string()));
}

ReceiptExportError from_refusal(const AgentFileError& error) {
    // A plain I/O failure during the path check is reported as an application error; only a real
    // refusal becomes UnsafePath, which is answered differently.
    if (error.kind == AgentFileError::Kind::Io) {
        return {AppError(core::IoError{error.io.code, error.io.display()})};
    }
    return {ReceiptExportError::UnsafePath{error}};
}

ExportResult<void> inside_root(const fs::path& root, const fs::path& path) {
    if (auto inside = integrations::ensure_inside_root(root, path); !inside) return refuse(from_refusal(inside.error()).value);
    return {};
}

ExportResult<ExportClock::time_point> export_time(const ReceiptExportDocument& document) {
    // The date in the file name comes from the document's own timestamp, not from the clock at
    // write time, so a write that runs past midnight UTC keeps the name that matches its content.
    auto read = util::time::read_rfc3339(document.exported_at);
    if (!read) {
        return refuse(AppError::other(fmt::format("exported_at is not RFC 3339: {}", read.error().why)));
    }
    return std::chrono::time_point_cast<ExportClock::duration>(read->utc);
}

// Writes the document's bytes below `root` through a temporary file renamed into place.
ExportResult<void> write_export_file(const fs::path& root, const fs::path& path, const ReceiptExportDocument& document) {
    // The whole text is built before the disk is touched.
    const std::string bytes = serialize_export_document(document);
    auto written = integrations::write_file_atomic(root, path, bytes);
    if (written) return {};
    const auto& error = written.error();
    // Permission denied is told apart because its message asks the user to close the file and try
    // again; errors other than this and an unsafe path end in the general text below.
    if (error.get<IntegrationError::PermissionDenied>()) return refuse(ReceiptExportError::FileInUse{path});
    if (const auto* unsafe = error.get<IntegrationError::UnsafePath>()) return refuse(from_refusal(unsafe->error).value);
    return refuse(AppError::other(fmt::format("receipt export not written: {}", error.display())));
}

bool real_date(std::string_view text) {
    // The length test comes first, as the fixed positions read below rely on all ten characters
    // being there.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = text[starts[i] + k];
            if (c < '0' || c > '9') return false;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                           std::chrono::day{static_cast<unsigned>(parts[2])}};
    // The calendar decides, not just the digits: 2024-02-29 passes, while 2023-02-29 and
    // 2024-13-01 do not.
    return date.ok();
}

bool old_packet_export_name(const std::string& name) {
    // ASCII-only names of the exact length; anything else (other lengths, other forms) stays.
    if (name.size() != kPacketNameLength) return false;
    if (!name.starts_with(kPacketPrefix) || !name.ends_with(kJsonSuffix)) return false;
    return real_date(std::string_view(name).substr(kPacketPrefix.size(), 10));
}

// Works on a best-effort basis: the new export is already in place, so a folder that cannot be
// listed or a file that cannot be deleted is logged and does not fail the export. Files are chosen
// by name alone; their age is not compared.
void clean_up_packet_exports(const fs::path& folder, const fs::path& written) {
    std::error_code code;
    fs::directory_iterator listing(folder, code);
    if (code) {
        logging::warn(kTarget, "packet export clean-up: folder not listed", {{"error", code.message()}});
        return;
    }
    for (const auto& entry : listing) {
        std::error_code look;
        // symlink_status looks at the entry itself, so a link is seen as a link and skipped
        // instead of being judged by its target.
        const auto type = entry.symlink_status(look).type();
        if (look) continue;
        if (type == fs::file_type::directory || type == fs::file_type::symlink) continue;
        // The file just written also matches the name pattern and would be deleted without this
        // test. The comparison works because both paths are built from the same `folder`.
        if (entry.path() == written) continue;
        if (!old_packet_export_name(entry.path().filename().string())) continue;
        std::error_code removed;
        fs::remove(entry.path(), removed);  // unlinks the entry itself, never a link's target
        if (removed) {
            logging::warn(kTarget, "packet export clean-up: old export not deleted", {{"error", removed.message()}});
        }
    }
}

}  // namespace

std::string ReceiptExportError::display() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, AppError>) {
                return v.to_string();
            } else if constexpr (std::is_same_v<V, RootRefused>) {
                return fmt::format("{}; nothing exported", v.text);
            } else if constexpr (std::is_same_v<V, UnsafePath>) {
                return fmt::format("refusing unsafe path: {}", v.error.display());
            } else {
                // The final branch takes whatever is left, today FileInUse. A new alternative in
                // Value needs its own branch above, or it fails to compile or gets this message.
                return fmt::format("{} is open in another program; close it and export again", v.path.string());
            }
        },
        value);
}

bool usable_export_project_id(std::string_view project_id) {
    // An empty id would add no folder level, and the clean-up would then run in the shared
    // "exports" folder.
    if (project_id.empty()) return false;
    for (const char c : project_id) {
        // Dots and separators are outside the set, so neither ".." nor "a/b" can lead out of the
        // exports folder; "proj_7-a" passes.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::string export_file_name(ExportClock::time_point when) {
    return fmt::format("receipts-export-{}.json", util::time::utc_date_string(when));
}

ExportResult<fs::path> project_export_path(const fs::path& root, ExportClock::time_point when) {
    bool clean = root.is_absolute();
    // Compares whole components, so a folder named "a..b" is accepted and only a real ".." is
    // refused.
    for (const auto& part : root) {
        if (part == "..") clean = false;
    }
    if (!clean) {
        return refuse(ReceiptExportError::RootRefused{fmt::format("project root is not a clean absolute path: {}", root.string())});
    }
    std::error_code code;
    const auto status = fs::status(root, code);
    // Tested before `code`, because a missing path sets the error code as well and would otherwise
    // be reported as an I/O error.
    if (status.type() == fs::file_type::not_found) {
        return refuse(ReceiptExportError::RootRefused{fmt::format("project root does not exist: {}", root.string())});
    }
    if (code) return refuse(io_error(code, root));
    if (status.type() != fs::file_type::directory) {
        return refuse(ReceiptExportError::RootRefused{fmt::format("project root is not a directory: {}", root.string())});
    }
    const fs::path folder = root / ".kestrune";
    const fs::path file = folder / export_file_name(when);
    if (auto inside = inside_root(root, folder); !inside) return std::unexpected(inside.error());
    if (auto inside = inside_root(root, file); !inside) return std::unexpected(inside.error());
    return file;
}

ExportResult<fs::path> write_export_to_project(const fs::path& root, const ReceiptExportDocument& document) {
    auto when = export_time(document);
    if (!when) return std::unexpected(when.error());
    // The root is checked before the ignore file is touched, so a refused root is left unchanged.
    auto file = project_export_path(root, *when);
    if (!file) return file;
    // The receipts hold agents' claims and texts: the folder stays out of the repository. A
    // .gitignore that cannot be written is logged; the export itself goes on.
    if (auto ignored = integrations::keep_program_folder_out_of_git(root); !ignored) {
        logging::warn(kTarget, "receipt export: could not keep the export folder out of git",
                      {{"path", root.string()}, {"error", ignored.error().display()}});
    }
    // The confined write creates ".kestrune" below the root itself, refusing a link put there.
    if (auto written = write_export_file(root, *file, document); !written) return std::unexpected(written.error());
    return file;
}

ExportResult<fs::path> write_packet_export(const fs::path& data_folder, std::string_view project_id,
                                           const ReceiptExportDocument& document) {
    // Checked before the id becomes part of a path. The folder must be absolute so that the target
    // does not depend on the working directory.
    if (!usable_export_project_id(project_id) || !data_folder.is_absolute()) {
        return refuse(AppError::other(
            fmt::format("packet export refused: unusable project id or data directory for {}", project_id)));
    }
    auto when = export_time(document);
    if (!when) return std::unexpected(when.error());
    const fs::path folder = data_folder / "exports" / std::string(project_id);
    std::error_code code;
    // The folder has to exist by now, as it serves as the root of the confined write below. One
    // that is already there is not an error.
    fs::create_directories(folder, code);
    if (code) return refuse(io_error(code, folder));
    const fs::path file =
        folder / fmt::format("{}{}{}", kPacketPrefix, util::time::utc_date_string(*when), kJsonSuffix);
    if (auto written = write_export_file(folder, file, document); !written) return std::unexpected(written.error());
    // Reached only after a successful write, so a failed export leaves the earlier one in place.
    clean_up_packet_exports(folder, file);
    return file;
}

}  // namespace kestrune::services::board
