#include "services/markdown_export/markdown_export.hpp"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "db/queries/hooks.hpp"
#include "db/queries/markdown_export.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "platform/confined_fs.hpp"
#include "platform/fs.hpp"
#include "services/markdown_export/markdown_render.hpp"
#include "services/monitor/project_root.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::markdown_export {

namespace {

namespace fs = std::filesystem;
using platform::ConfinedDir;
using platform::ConfinedError;

constexpr std::string_view kTarget = "kestrune_lib::export::markdown";
constexpr std::string_view kHelpersTarget = "kestrune_lib::export::helpers";
constexpr std::string_view kFolderName = ".kestrune";
constexpr std::string_view kPhasesFolder = "phases";
constexpr std::string_view kFallbackFolder = "exports-md";
// Inside a project the folders follow the umask like the developer's own; under the data folder
// they are private like the rest of it.
constexpr mode_t kProjectDirMode = 0777;
constexpr mode_t kDataDirMode = 0700;

// The files a full export writes into the folder itself, beside phases/.
constexpr std::array<std::string_view, 4> kTopFiles = {"project.md", "decisions.md", "hooks.md", "context-nodes.md"};

struct File {
    std::string name;
    std::string content;
};

// Everything one export writes, rendered before any file is touched.
struct Rendered {
    std::vector<File> top;                      // files in the export folder itself
    std::optional<std::vector<File>> phases;    // the phase files, when this export writes them
};

AppError io_error(const ConfinedError& error) {
    return AppError(core::IoError::from_errno(error.error, error.path.string()));
}

std::string refusal_text(const ConfinedError& error) {
    if (error.kind == ConfinedError::Kind::Link) return fmt::format("symbolic link at {}", error.path.string());
    return core::IoError::from_errno(error.error, error.path.string()).message;
}

// A refused target is logged and skipped; true when `error` is such a refusal.
bool refused(const ConfinedError& error, const fs::path& target) {
    if (error.kind != ConfinedError::Kind::Link) return false;
    logging::warn(kHelpersTarget, "markdown export: refusing unsafe target; skipped",
                  {{"path", target.string()}, {"error", refusal_text(error)}});
    return true;
}

// Writes into one export folder, noting whether any target was refused and skipped.
struct FolderWrite {
    const ConfinedDir& folder;
    bool skipped = false;

    bool refused_here(const ConfinedError& error, const fs::path& target) {
        if (!refused(error, target)) return false;
        skipped = true;
        return true;
    }
};

// Ids are used as a folder name under the data folder: only a plain, single name keeps projects apart.
bool is_plain_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::optional<fs::path> known_project_root(db::Connection& db, const std::string& project_id) {
    auto root = monitor::connected_or_remembered_root(db, project_id);
    return root ? *root : monitor::remembered_project_root(project_id);
}

// The project's export folder, opened; none when the way there was refused (already logged).
Result<std::optional<ConfinedDir>> open_export_folder(const std::optional<fs::path>& root, const fs::path& data_dir,
                                                      const std::string& project_id) {
    if (root) {
        const fs::path target = *root / kFolderName;
        auto opened = ConfinedDir::open_root(*root);
        if (!opened) {
            if (refused(opened.error(), target)) return std::optional<ConfinedDir>{};
            return fail(io_error(opened.error()));
        }
        auto folder = opened->open_dir(fs::path(kFolderName), ConfinedDir::Missing::Create, kProjectDirMode);
        if (!folder) {
            if (refused(folder.error(), target)) return std::optional<ConfinedDir>{};
            return fail(io_error(folder.error()));
        }
        return std::optional<ConfinedDir>(std::move(*folder));
    }
    if (data_dir.empty()) {
        // Only a program without a data folder (a test double) gets here: there is nowhere to write.
        logging::debug(kTarget, "markdown export skipped: no project folder and no data folder",
                       {{"project_id", project_id}});
        return std::optional<ConfinedDir>{};
    }
    if (!is_plain_name(project_id)) {
        return fail(AppError::invalid(fmt::format("project id is not usable as a folder name: {}", project_id)));
    }
    if (auto made = platform::create_dirs(data_dir, kDataDirMode); !made) return fail(made.error());
    // The data folder is the program's own choice; links on the way to it are resolved once here,
    // and everything below it is reached without following any.
    std::error_code ec;
    const fs::path base = fs::canonical(data_dir, ec);
    if (ec) return fail(AppError(core::IoError::from_errno(ec.value(), data_dir.string())));
    auto opened = ConfinedDir::open_root(base);
    if (!opened) return fail(io_error(opened.error()));
    auto folder = opened->open_dir(fs::path(kFallbackFolder) / project_id, ConfinedDir::Missing::Create, kDataDirMode);
    if (!folder) {
        if (refused(folder.error(), base / kFallbackFolder / project_id)) return std::optional<ConfinedDir>{};
        return fail(io_error(folder.error()));
    }
    return std::optional<ConfinedDir>(std::move(*folder));
}

// Replaces one file unless it already holds `content`; a link at its name is refused and skipped.
// The plan's texts are taken as their writers typed them, and agents read these files: what the
// page would not show of them is left out.
Result<void> write_file(FolderWrite& into, const File& file) {
    const ConfinedDir& folder = into.folder;
    const fs::path target = folder.path() / file.name;
    const std::string content = util::without_unseen_chars(file.content);
    auto current = folder.read_file(file.name);
    if (!current) {
        if (into.refused_here(current.error(), target)) return {};
        // An unreadable old file is replaced like any other.
    } else if (*current && **current == content) {
        return {};
    }
    auto written = folder.replace_file(file.name, content, platform::ReplaceMode::keep());
    if (!written) {
        if (into.refused_here(written.error(), target)) return {};
        return fail(io_error(written.error()));
    }
    logging::debug(kTarget, "file written", {{"path", target.string()}});
    return {};
}

// `phase_id`: the tasks of that one phase only (the caller kept only that phase).
Result<std::vector<File>> phase_files(db::Connection& db, const std::string& project_id,
                                      const std::vector<db::queries::ExportPhaseRow>& phases,
                                      const std::string& phase_id) {
    auto tasks = phase_id.empty() ? db::queries::list_export_tasks(db, project_id)
                                  : db::queries::list_export_phase_tasks(db, phase_id);
    if (!tasks) return fail(tasks.error());
    std::unordered_map<std::string_view, PhaseTasks> by_phase;
    for (const auto& task : *tasks) by_phase[task.phase_id].push_back(&task);
    std::vector<File> files;
    files.reserve(phases.size());
    static const PhaseTasks kNone;
    for (const auto& phase : phases) {
        auto found = by_phase.find(phase.id);
        files.push_back({phase_file_name(phase.phase_order, phase.name),
                         render_phase_md(phase, found == by_phase.end() ? kNone : found->second)});
    }
    return files;
}

Result<File> decisions_file(db::Connection& db, const std::string& project_id) {
    auto decisions = db::queries::list_export_decisions(db, project_id);
    if (!decisions) return fail(decisions.error());
    return File{"decisions.md", render_decisions_md(*decisions)};
}

Result<File> hooks_file(db::Connection& db, const std::string& project_id) {
    auto hooks = db::queries::list_project_hooks(db, project_id);
    if (!hooks) return fail(hooks.error());
    return File{"hooks.md", render_hooks_md(*hooks)};
}

Result<File> context_nodes_file(db::Connection& db, const std::string& project_id) {
    auto nodes = db::queries::list_export_context_nodes(db, project_id);
    if (!nodes) return fail(nodes.error());
    return File{"context-nodes.md", render_context_nodes_md(*nodes)};
}

Result<Rendered> render(db::Connection& db, sync::MarkdownExport part, const std::string& project_id,
                        const std::string& phase_id) {
    using sync::MarkdownExport;
    Rendered rendered;
    if (part == MarkdownExport::DecisionsFile || part == MarkdownExport::HooksFile) {
        // The project must still exist: a write that raced its deletion leaves no folder behind.
        if (auto exists = db::queries::read_export_project(db, project_id); !exists) return fail(exists.error());
        auto file = part == MarkdownExport::DecisionsFile ? decisions_file(db, project_id) : hooks_file(db, project_id);
        if (!file) return fail(file.error());
        rendered.top.push_back(std::move(*file));
        return rendered;
    }
    std::vector<db::queries::ExportPhaseRow> phases;
    if (part == MarkdownExport::Full) {
        auto project = db::queries::read_export_project(db, project_id);
        if (!project) return fail(project.error());
        auto listed = db::queries::list_export_phases(db, project_id);
        if (!listed) return fail(listed.error());
        phases = std::move(*listed);
        rendered.top.push_back({"project.md", render_project_md(*project, phases)});
    } else {
        if (auto exists = db::queries::read_export_project(db, project_id); !exists) return fail(exists.error());
        auto listed = db::queries::list_export_phases(db, project_id);
        if (!listed) return fail(listed.error());
        phases = std::move(*listed);
        // One task's write changes its own phase's file only; rendering all of a large plan's
        // phases for it held the lock for a hundred milliseconds.
        if (!phase_id.empty()) {
            std::erase_if(phases, [&](const db::queries::ExportPhaseRow& phase) { return phase.id != phase_id; });
        }
    }
    auto files = phase_files(db, project_id, phases, part == sync::MarkdownExport::Full ? std::string() : phase_id);
    if (!files) return fail(files.error());
    rendered.phases = std::move(*files);
    if (part == MarkdownExport::Full) {
        for (auto next : {decisions_file(db, project_id), hooks_file(db, project_id), context_nodes_file(db, project_id)}) {
            if (!next) return fail(next.error());
            rendered.top.push_back(std::move(*next));
        }
    }
    return rendered;
}

bool is_full(const Rendered& rendered) { return rendered.phases && !rendered.top.empty(); }

// Writes every rendered file into `folder`; true when none was refused.
Result<bool> write_rendered(const ConfinedDir& folder, const Rendered& rendered) {
    FolderWrite into{folder};
    // project.md first, as a reader of the folder expects it before the rest.
    auto write_top = [&](std::size_t from, std::size_t to) -> Result<void> {
        for (std::size_t i = from; i < to && i < rendered.top.size(); ++i) {
            if (auto written = write_file(into, rendered.top[i]); !written) return written;
        }
        return {};
    };
    const bool full = is_full(rendered);
    if (auto written = write_top(0, full ? 1 : rendered.top.size()); !written) return fail(written.error());
    if (rendered.phases) {
        auto phases = folder.open_dir(fs::path(kPhasesFolder), ConfinedDir::Missing::Create, kProjectDirMode);
        if (!phases) {
            if (!into.refused_here(phases.error(), folder.path() / kPhasesFolder)) return fail(io_error(phases.error()));
        } else {
            FolderWrite into_phases{*phases};
            for (const auto& file : *rendered.phases) {
                if (auto written = write_file(into_phases, file); !written) return fail(written.error());
            }
            into.skipped = into.skipped || into_phases.skipped;
        }
    }
    if (full) {
        if (auto written = write_top(1, rendered.top.size()); !written) return fail(written.error());
    }
    return !into.skipped;
}

// Once the whole plan stands in the project's own folder, its copy under the data folder is only
// a stale one: removed (a failure is logged; the export itself succeeded).
void remove_fallback_copy(const fs::path& data_dir, const std::string& project_id) {
    if (data_dir.empty() || !is_plain_name(project_id)) return;
    const fs::path copy = data_dir / kFallbackFolder / project_id;
    std::error_code ec;
    const auto status = fs::symlink_status(copy, ec);
    if (ec || status.type() != fs::file_type::directory) return;
    fs::remove_all(copy, ec);
    if (ec) {
        logging::warn(kTarget, "markdown export: the copy under the data folder was not removed",
                      {{"path", copy.string()}, {"error", ec.message()}});
        return;
    }
    logging::debug(kTarget, "copy under the data folder removed", {{"path", copy.string()}});
}

// The folder each project left in this run, by project id: rows read before it left still name it.
std::mutex& left_folders_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, fs::path>& left_folders() {
    static std::map<std::string, fs::path> folders;
    return folders;
}

// Under `left_folders_mutex`.
bool left_folder(const std::string& project_id, const fs::path& root) {
    const auto found = left_folders().find(project_id);
    return found != left_folders().end() && found->second == root;
}

// A name `phase_file_name` gives: the order's digits, '-', the slug (lower-case letters, digits,
// hyphens, any letter beyond ASCII), ".md".
bool is_phase_file_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".md";
    if (!name.ends_with(kSuffix)) return false;
    name.remove_suffix(kSuffix.size());
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits < 2 || digits + 1 >= name.size() || name[digits] != '-') return false;
    for (const char c : name.substr(digits + 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

void log_not_removed(const ConfinedError& error, const fs::path& target) {
    logging::warn(kTarget, "markdown export: a file of the plan in a folder the project left was not removed",
                  {{"path", target.string()}, {"error", refusal_text(error)}});
}

// Removes `name` from `folder` when it is a regular file; a link or anything else stays.
void remove_regular_file(const ConfinedDir& folder, const std::string& name) {
    auto entry = folder.stat_entry(name);
    if (!entry) return log_not_removed(entry.error(), folder.path() / name);
    if (!*entry || !S_ISREG((*entry)->st_mode)) return;
    if (auto removed = folder.remove_file(name); !removed) log_not_removed(removed.error(), folder.path() / name);
}

void remove_empty_dir(const ConfinedDir& parent, const std::string& name) {
    if (auto removed = parent.remove_dir_if_empty(name); !removed) log_not_removed(removed.error(), parent.path() / name);
}

void remove_phase_files(const ConfinedDir& folder) {
    auto phases = folder.open_dir(fs::path(kPhasesFolder));
    if (!phases) {
        if (phases.error().error != ENOENT) log_not_removed(phases.error(), folder.path() / kPhasesFolder);
        return;
    }
    auto names = phases->entry_names();
    if (!names) return log_not_removed(names.error(), phases->path());
    for (const auto& name : *names) {
        if (is_phase_file_name(name)) remove_regular_file(*phases, name);
    }
    remove_empty_dir(folder, std::string(kPhasesFolder));
}

// The folder's .gitignore goes only when it is the program's and the last entry left: while
// anything else stays in the folder, it keeps that out of the repository.
void remove_own_gitignore_if_alone(const ConfinedDir& folder) {
    const std::string name = ".gitignore";
    auto names = folder.entry_names();
    if (!names) return log_not_removed(names.error(), folder.path());
    if (names->size() != 1 || names->front() != name) return;
    auto current = folder.read_file(name);
    if (!current || !*current || **current != integrations::kProgramFolderGitignoreText) return;
    remove_regular_file(folder, name);
}

}  // namespace

struct PreparedExport::Content {
    Rendered rendered;
    std::optional<fs::path> project_root;  // the project's own folder, when known
    fs::path data_dir;
    std::string project_id;
};

PreparedExport::PreparedExport(std::unique_ptr<Content> content) : content_(std::move(content)) {}
PreparedExport::PreparedExport(PreparedExport&&) noexcept = default;
PreparedExport& PreparedExport::operator=(PreparedExport&&) noexcept = default;
PreparedExport::~PreparedExport() = default;

Result<PreparedExport> prepare_export(db::Connection& db, const fs::path& data_dir, sync::MarkdownExport part,
                                      const std::string& project_id, const std::string& phase_id) {
    auto rendered = render(db, part, project_id, phase_id);
    if (!rendered) return fail(rendered.error());
    auto content = std::make_unique<PreparedExport::Content>();
    content->rendered = std::move(*rendered);
    content->project_root = known_project_root(db, project_id);
    content->data_dir = data_dir;
    content->project_id = project_id;
    return PreparedExport(std::move(content));
}

namespace {

// The plan holds agents' texts and the project's: the folder is kept out of the repository before
// anything is written into it. A .gitignore that cannot be written is logged; the export goes on.
void keep_out_of_repository(const fs::path& root) {
    if (auto added = integrations::keep_program_folder_out_of_git(root); !added) {
        logging::warn(kTarget, "markdown export: could not keep the export folder out of git",
                      {{"path", root.string()}, {"error", added.error().display()}});
    }
}

}  // namespace

namespace {

// Rows read before the folder was linked name no root; the folder linked since then is the one
// to write, not the copy under the data folder that the link removed.
std::optional<fs::path> write_root(const PreparedExport::Content& content) {
    return content.project_root ? content.project_root : monitor::remembered_project_root(content.project_id);
}

// Under `left_folders_mutex`.
bool skipped_as_left(const PreparedExport::Content& content, const std::optional<fs::path>& root) {
    if (!root || !left_folder(content.project_id, *root)) return false;
    logging::debug(kTarget, "markdown export skipped: the project left this folder",
                   {{"project_id", content.project_id}, {"path", root->string()}});
    return true;
}

Result<void> write_content(const PreparedExport::Content& content, const std::optional<fs::path>& root) {
    if (root) keep_out_of_repository(*root);
    auto folder = open_export_folder(root, content.data_dir, content.project_id);
    if (!folder) return fail(folder.error());
    if (!*folder) return {};
    auto written = write_rendered(**folder, content.rendered);
    if (!written) return fail(written.error());
    if (root && *written && is_full(content.rendered)) remove_fallback_copy(content.data_dir, content.project_id);
    return {};
}

// Writes unless the project left the folder the rows name. Without the main lock the check and the
// writing are held together, so that a folder the project leaves meanwhile is either written before
// its plan is taken out or not at all; under it (the export's own road) a removal, which runs under
// it too, cannot come between them, and the folder lock is let go before the writing.
Result<void> write_unless_left(const PreparedExport& prepared, bool main_lock_held) {
    const auto& content = prepared.content();
    const auto root = write_root(content);
    std::unique_lock folder_lock(left_folders_mutex());
    if (skipped_as_left(content, root)) return {};
    if (main_lock_held) folder_lock.unlock();
    return write_content(content, root);
}

}  // namespace

Result<void> write_prepared(const PreparedExport& prepared) { return write_unless_left(prepared, false); }

void export_into_linked_folder(db::Connection& db, const fs::path& data_dir, const std::string& project_id) {
    {
        std::lock_guard folder_lock(left_folders_mutex());
        left_folders().erase(project_id);
    }
    if (auto exported = export_markdown(db, data_dir, sync::MarkdownExport::Full, project_id); !exported) {
        logging::warn(kTarget, "markdown export failed after the project folder was linked",
                      {{"project_id", project_id}, {"error", exported.error().to_string()}});
    }
}

void remove_from_left_folder(const std::string& project_id, const fs::path& root) {
    std::lock_guard folder_lock(left_folders_mutex());
    left_folders()[project_id] = root;
    auto opened = ConfinedDir::open_root(root);
    if (!opened) {
        if (opened.error().error != ENOENT) log_not_removed(opened.error(), root / kFolderName);
        return;
    }
    auto folder = opened->open_dir(fs::path(kFolderName));
    if (!folder) {
        if (folder.error().error != ENOENT) log_not_removed(folder.error(), root / kFolderName);
        return;
    }
    for (const auto name : kTopFiles) remove_regular_file(*folder, std::string(name));
    remove_phase_files(*folder);
    remove_own_gitignore_if_alone(*folder);
    remove_empty_dir(*opened, std::string(kFolderName));
    logging::debug(kTarget, "plan taken out of the folder the project left",
                   {{"project_id", project_id}, {"path", root.string()}});
}

Result<void> export_markdown(db::Connection& db, const fs::path& data_dir, sync::MarkdownExport part,
                             const std::string& project_id, const std::string& phase_id) {
    const bool full = part == sync::MarkdownExport::Full;
    if (full) logging::info(kTarget, "export started", {{"format", "markdown"}});
    auto prepared = prepare_export(db, data_dir, part, project_id, phase_id);
    if (!prepared) return fail(prepared.error());
    if (auto written = write_unless_left(*prepared, true); !written) return written;
    if (full) logging::info(kTarget, "export complete", {{"format", "markdown"}});
    return {};
}

}  // namespace kestrune::services::markdown_export
