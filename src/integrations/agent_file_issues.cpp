/*
 * Turns file errors into refusals that name the file, the agent and a remedy, and puts things back
 * when a connect or disconnect fails part way. A disconnect goes back to the single text kept by
 * `snapshot_agent_file`; a connect goes back to `snapshot_before_connect`, which also keeps folder
 * listings and the folders that were missing. Both snapshots hold the old texts in memory and have
 * to be taken before the first write. `undo_connect` compares the disk with its snapshot, so it
 * needs no record of how far the connect got.
 */
#include "integrations/agent_file_issues.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "integrations/added_members.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

constexpr std::string_view kDisconnectTarget = "kestrune_lib::integrations::core::disconnect";
constexpr std::string_view kConnectTarget = "kestrune_lib::integrations::core::connect";
constexpr std::string_view kBackupMark = ".kestrune-backup-";

namespace fs = std::filesystem;

// Does not follow links, so a dangling link is not missing. Neither is a path whose state cannot
// be told, since only a definite "not found" counts.
bool is_missing(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// A folder that is missing or cannot be opened gives an empty list, not an error. The names are
// sorted because `undo_connect` searches the list with `binary_search`.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
constexpr std::string_view kWriteRemedy =
    "Make the file and its folder writable (clear the read-only flag, close the program that has the file open)";

// The pointer leads into `error` and is valid only as long as that is. Null means the error did
// not come from the system.
const OsError* os_error_of(const IntegrationError& error) {
    if (const auto* denied = error.get<IntegrationError::PermissionDenied>()) return &denied->source;
    if (const auto* io = error.get<IntegrationError::Io>()) return &io->source;
    return nullptr;
}

}  // namespace

IntegrationError not_strict_json_issue(const StrictJsonError& strictness, const std::filesystem::path& path,
                                       std::string_view agent) {
    return IntegrationError::Io{
        path, OsError::raised(IoKind::InvalidData, fmt::format("{}, so Kestrune left it untouched; fix it and connect {} again",
                                                               strictness.display(), agent))};
}

IntegrationError new_agent_issue(std::string_view file, std::string_view agent, std::string_view problem,
                                 std::string_view remedy) {
    return IntegrationError::NotDisconnected{std::string(file), std::string(agent), std::string(problem),
                                             std::string(remedy)};
}

std::optional<IntegrationError> write_failure_issue(const IntegrationError& error, std::string_view file,
                                                    std::string_view agent) {
    const OsError* source = os_error_of(error);
    // Gives none for errors without a system cause, so that the caller can pass on the original
    // error.
    if (!source) return std::nullopt;
    const std::string problem =
        source->kind == IoKind::PermissionDenied
            ? fmt::format("or its folder is read-only, open in another program, or closed to Kestrune by its permissions ({})",
                          io_error_text(*source))
            : fmt::format("could not be written ({})", io_error_text(*source));
    return new_agent_issue(file, agent, problem, kWriteRemedy);
}

std::string file_problem_text(const std::filesystem::path& path, const IntegrationError& error) {
    struct stat st {};
    // Asked before the error is looked at, so that a directory is named as such. `lstat` does not
    // follow links, so a link to a directory is not caught here and falls through to the cases
    // below.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory, not a file";
    if (const OsError* source = os_error_of(error)) {
        if (source->kind == IoKind::InvalidData) {
            return "it is not UTF-8 text (a file saved as UTF-16, as Windows PowerShell does, is not)";
        }
        return fmt::format("it could not be read or written ({})", source->display());
    }
    if (error.get<IntegrationError::UnsafePath>()) {
        return "it is a link or leads outside the project, which Kestrune does not follow";
    }
    return error.display();
}

AgentFileSnapshot snapshot_agent_file(const std::filesystem::path& root, const std::filesystem::path& path) {
    AgentFileSnapshot snapshot{root, path, std::nullopt};
    auto text = read_file_inside_root(root, path);
    // `text` stays empty for a file that is missing, unreadable or not UTF-8, and
    // `restore_after_failed_disconnect` then writes nothing back.
    if (text && *text && util::text::is_valid_utf8(**text)) snapshot.text = std::move(**text);
    return snapshot;
}

IntegrationError restore_after_failed_disconnect(const AgentFileSnapshot& snapshot, bool changed,
                                                 std::string_view file, std::string_view agent, IntegrationError error) {
    if (changed && snapshot.text) {
        if (auto restored = write_file_atomic(snapshot.root, snapshot.path, *snapshot.text); !restored) {
            logging::error(kDisconnectTarget, "disconnect: the recorders were not removed and the config could not be put back",
                           {{"restore", restored.error().display()}, {"error", error.display()}, {"agent", agent}});
            // When putting the text back fails as well, the caller gets the original error as it
            // is, without the rewording below.
            return error;
        }
    }
    if (auto refusal = write_failure_issue(error, file, agent)) return std::move(*refusal);
    return error;
}

ConnectSnapshot snapshot_before_connect(const fs::path& root, const std::vector<fs::path>& agent_files) {
    ConnectSnapshot snapshot;
    snapshot.root = root;
    std::vector<fs::path> files = agent_files;
    // A connect also changes these two files, which are not among the agent's own, so they have to
    // be put back too.
    for (std::string_view shared : {kGitignore, kAddedMembersNote}) files.push_back(root / shared);
    std::vector<fs::path> folders = {root / ".kestrune" / "hooks"};
    for (const fs::path& file : agent_files) folders.push_back(file.parent_path());
    std::sort(files.begin(), files.end());
    // The same path may come from both sources; without this it would be read and put back twice.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const fs::path& path : files) {
        ConnectSnapshot::File file{path, false, {}};
        if (auto read = read_file_inside_root(root, path); read && *read) {
            file.existed = true;
            file.text = std::move(**read);
        } else if (!read || !is_missing(path)) {
            continue;  // unreadable: the connect cannot have written it either
        }
        // A missing file is kept with `existed` false, which tells `undo_connect` to delete it if
        // it is there later.
        snapshot.files.push_back(std::move(file));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // Ends the climb below at the root: with a root of `/p`, `/p` itself is "." and `/` is "..",
    // while `/p/.cursor` passes.
    const auto below_root = [&](const fs::path& at) {
        const fs::path relative = at.lexically_relative(root);
        return !relative.empty() && relative != "." && *relative.begin() != "..";
    };
    for (const fs::path& folder : folders) {
        for (fs::path at = folder; below_root(at); at = at.parent_path()) {
            // With `/p/.cursor/rules` and its parent both missing, both are listed, so the undo
            // can remove the whole chain.
            if (is_missing(at)) snapshot.absent_folders.push_back(at);
        }
        snapshot.listings.emplace_back(folder, names_in(folder));
    }
    // A folder's path is longer than its parent's: the longest go first.
    std::sort(snapshot.absent_folders.begin(), snapshot.absent_folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
    snapshot.absent_folders.erase(std::unique(snapshot.absent_folders.begin(), snapshot.absent_folders.end()),
                                  snapshot.absent_folders.end());
    return snapshot;
}

void undo_connect(const ConnectSnapshot& snapshot, const std::optional<fs::path>& left_untouched) {
    const fs::path& root = snapshot.root;
    const auto logged = [&](const fs::path& path, const IntegrationError& error) {
        logging::warn(kConnectTarget, "a refused connect could not put a file back",
                      {{"path", path.string()}, {"error", error.display()}});
    };
    for (const ConnectSnapshot::File& file : snapshot.files) {
        auto now = read_file_inside_root(root, file.path);
        // A file that cannot be read now is left alone, as there is nothing to compare with the
        // snapshot.
        if (!now) continue;
        if (!file.existed && !*now) continue;
        // An unchanged file is not written again.
        if (file.existed && *now == file.text) continue;
        // The connect never wrote this one: what it holds now is the agent's (one that kept
        // changing as it ran), which stays.
        if (left_untouched && file.path.lexically_normal() == left_untouched->lexically_normal()) continue;
        // A file that was not there is deleted. Any other gets its old text back, with `*now`
        // passed along as the content the write is conditional on.
        if (!file.existed) {
            if (auto removed = remove_file_inside_root(root, file.path); !removed) logged(file.path, removed.error());
        } else if (auto written = write_file_if_unchanged(root, file.path, *now, file.text); !written) {
            logged(file.path, written.error());
        }
    }
    // Backups the connect made beside the agent's files, and the envelopes it wrote.
    for (const auto& [folder, before] : snapshot.listings) {
        const bool envelopes = folder == root / ".kestrune" / "hooks";
        for (const std::string& name : names_in(folder)) {
            if (std::binary_search(before.begin(), before.end(), name)) continue;
            // Everything new in the hooks folder goes. Beside the agent's files only names with
            // the backup mark do: a new `mcp.json.kestrune-backup-1` is removed, while a new
            // `notes.txt` may be someone else's and stays.
            if (!envelopes && name.find(kBackupMark) == std::string::npos) continue;
            if (auto removed = remove_file_inside_root(root, folder / name); !removed) logged(folder / name, removed.error());
        }
    }
    // Comes last, once the files are gone, and goes from the longest path up, so that a parent is
    // tried after its subfolders. "entry" only stands for a name inside the folder, which makes
    // the folder the parent that is looked at.
    for (const fs::path& folder : snapshot.absent_folders) remove_empty_parent_inside_root(root, folder / "entry");
}

}  // namespace kestrune::integrations
