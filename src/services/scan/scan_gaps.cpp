/*
 * Turns the outcome of a scan into a list of what is lacking, each entry with a message and a JSON
 * array, as text, of paths to suggest. `build_scan_gaps` first checks the folder layout through
 * `single_repository_folder`, then adds an entry for each presence flag that is false. The flags
 * come from the caller, while the layout check and the architecture suggestions list the root
 * folder afresh. Nothing is kept between calls.
 */
#include "services/scan/scan_gaps.hpp"

#include <initializer_list>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/monitor/ignore_set.hpp"
#include "services/scan/scan_files.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

// "notes.MD" counts; "README" has no extension and ".md" only a leading dot, so neither does.
bool is_document_name(std::string_view name) {
    const auto extension = file_extension(name);
    return extension &&
           (equals_ascii_ci(*extension, "md") || equals_ascii_ci(*extension, "mdx") || equals_ascii_ci(*extension, "rst"));
}

// A file at the top that makes the root a project of its own.
bool marks_a_project(std::string_view name) {
    return language_of_marker(name).has_value() || equals_ascii_ci(name, "package.json") || is_document_name(name);
}

// A regular file counts as well as a folder, because git worktrees and submodules keep a ".git"
// file that points to the real repository. A link does not count, since its own kind is neither.
bool holds_git_entry(const fs::path& dir) {
    const auto type = own_file_type(dir / ".git");
    return type == fs::file_type::directory || type == fs::file_type::regular;
}

std::string json_paths(std::initializer_list<std::string_view> paths) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto path : paths) array.push_back(std::string(path));
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_paths(const std::vector<std::string>& paths) {
    return nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Names match in any ASCII case but are suggested in one fixed spelling and order: a root with
// "SRC" and "Docs" gives "docs/", "src/". The fallback keeps the list from ever being empty.
std::vector<std::string> architecture_suggestions(const fs::path& root) {
    bool readme = false;
    bool docs = false;
    bool src = false;
    for (const DirEntry& entry : list_dir_entries(root)) {
        readme = readme || equals_ascii_ci(entry.name, "readme.md");
        docs = docs || equals_ascii_ci(entry.name, "docs");
        src = src || equals_ascii_ci(entry.name, "src");
    }
    std::vector<std::string> sources;
    if (readme) sources.emplace_back("README.md");
    if (docs) sources.emplace_back("docs/");
    if (src) sources.emplace_back("src/");
    if (sources.empty()) sources.emplace_back("README.md");
    return sources;
}

}  // namespace

// Any ".git" entry at the root, even a link, ends the check at once: such a root is a repository
// itself.
std::optional<std::string> single_repository_folder(const fs::path& root) {
    if (own_file_type(root / ".git")) return std::nullopt;
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) return std::nullopt;
    std::optional<std::string> candidate;
    int candidates = 0;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code status_error;
        const auto status = it->symlink_status(status_error);
        if (!status_error && fs::is_symlink(status)) continue;
        std::string name = it->path().filename().string();
        if (!util::text::is_valid_utf8(name)) continue;
        if (!status_error && fs::is_directory(status)) {
            // Hidden folders and those ignored by default are not counted, so a ".vscode" folder
            // beside "shop" still leaves "shop" as the single candidate.
            if (name.starts_with('.') || monitor::default_ignored_dirs().contains(name)) continue;
            ++candidates;
            candidate = std::move(name);
            continue;
        }
        // Entries whose kind could not be read also get here and are judged by name alone, like
        // files. One marker is enough to settle the answer, whatever folders were counted before
        // it.
        if (marks_a_project(name)) return std::nullopt;
    }
    // The count is tested first: with no candidate, `*candidate` would read an empty optional.
    // With two or more, `candidate` holds just the last one listed.
    if (candidates != 1 || !holds_git_entry(root / *candidate)) return std::nullopt;
    return candidate;
}

std::vector<ScanGap> build_scan_gaps(const fs::path& root, const ScanPresence& presence) {
    std::vector<ScanGap> gaps;
    if (const auto folder = single_repository_folder(root)) {
        gaps.push_back({"structure",
                        fmt::format("This folder contains a single repository at '{}/' — the import root looks one "
                                    "level too high. Re-import from that folder for full coverage.",
                                    *folder),
                        json_paths({*folder})});
    }
    if (!presence.architecture) {
        gaps.push_back({"architecture", "No architecture documentation found", json_paths(architecture_suggestions(root))});
    }
    if (!presence.spec) {
        gaps.push_back({"spec", "No specification or requirements documentation found", json_paths({"README.md", "docs/"})});
    }
    if (!presence.documents) {
        gaps.push_back({"doc", "No documentation files found at all", json_paths({"README.md"})});
    }
    if (!presence.schema) {
        gaps.push_back({"schema", "No database schema found (Prisma, Drizzle, Django models, etc.)",
                        json_paths({"prisma/schema.prisma", "src/db/", "models/"})});
    }
    if (!presence.environment) {
        gaps.push_back({"environment", "No environment template found (.env.example)",
                        json_paths({".env.example", ".env.template"})});
    }
    return gaps;
}

}  // namespace kestrune::services::scan
