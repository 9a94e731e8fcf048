/*
 * Collects a project's documents in five passes that share one item list and one set of flags:
 * well-known files at the root, documentation folders, package containers, the remaining root
 * documents and nested projects. The first three passes work from a single listing of the root.
 * The fourth lists it again and skips paths that already have an item, so it depends on running
 * after them. The flags are only ever raised here, and record what was found before any later
 * filtering.
 */
#include "services/scan/root_documents.hpp"

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

struct KnownDocument {
    std::string_view name;
    std::string_view category;
};

// The category is fixed by name, without reading the file. Only names in this table can bring in
// root files such as "LICENSE" or "LICENSE.txt", since the later root pass accepts just md, mdx
// and rst.
constexpr std::array<KnownDocument, 17> kKnownRootDocuments{{
    {"README.md", "doc"},
    {"ARCHITECTURE.md", "architecture"},
    {"CONTRIBUTING.md", "doc"},
    {"CHANGELOG.md", "doc"},
    {"HISTORY.md", "doc"},
    {"NEWS.md", "doc"},
    {"SECURITY.md", "doc"},
    {"CODE_OF_CONDUCT.md", "doc"},
    {"LICENSE", "doc"},
    {"LICENSE.md", "doc"},
    {"LICENSE.txt", "doc"},
    {"COPYING", "doc"},
    {"NOTICE", "doc"},
    {"TODO.md", "doc"},
    {"TODOS.md", "doc"},
    {"TODO-BEFORE-RELEASE.md", "doc"},
    {"ROADMAP.md", "doc"},
}};

// An entry with a slash cannot equal the name of a root entry, so it is resolved step by step in a
// separate loop.
constexpr std::array<std::string_view, 9> kDocumentationFolders = {
    "docs", "doc", "documentation", "adr", "decisions", ".cursor", ".github/copilot", "content", "plans",
};

// "lib" is deliberately absent: a lib folder is source code far more often than a package set.
constexpr std::array<std::string_view, 7> kPackageContainers = {
    "app", "apps", "libs", "crates", "modules", "services", "packages",
};

// A file known by its name is rated above one whose category was worked out from its path.
constexpr double kKnownDocumentConfidence = 1.0;
constexpr double kOtherDocumentConfidence = 0.9;

template <std::size_t N>
bool names_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    for (const auto candidate : names) {
        if (equals_ascii_ci(name, candidate)) return true;
    }
    return false;
}

std::optional<std::string_view> known_document_category(std::string_view name) {
    for (const auto& known : kKnownRootDocuments) {
        if (equals_ascii_ci(name, known.name)) return known.category;
    }
    return std::nullopt;
}

// A name without an extension is no document by this test, and the extension is compared without
// its dot and ignoring ASCII case: "Guide.MD" passes, "guide.txt" does not.
bool has_document_extension(std::string_view name) {
    const auto extension = file_extension(name);
    return extension &&
           (equals_ascii_ci(*extension, "md") || equals_ascii_ci(*extension, "mdx") || equals_ascii_ci(*extension, "rst"));
}

ScanItem document_item(const fs::path& root, const DirEntry& entry, std::string relative, std::string_view category,
                       double confidence) {
    // Must be made first, because the relative path is moved into the item below.
    std::string preview = file_preview(root, entry.path, relative, kDocumentPreviewChars);
    return ScanItem{
        .category = std::string(category),
        .source_path = std::move(relative),
        .title = entry.name,
        .content = single_member_content("preview", preview),
        .confidence = confidence,
    };
}

// Follows the order of the listing, not of the table. Paths are not checked for repeats: on a
// case-sensitive disk "README.md" and "readme.md" give an item each.
void scan_known_root_documents(const fs::path& root, const std::vector<DirEntry>& entries, ArtifactPatterns extra,
                               std::vector<ScanItem>& items, DocFlags& flags) {
    for (const DirEntry& entry : entries) {
        const auto category = known_document_category(entry.name);
        if (!category || !entry.is_file()) continue;
        std::string relative = relative_scan_path(root, entry.path);
        // Checked before the flags are raised, so an agent's file does not make the project look
        // documented.
        if (monitor::is_agent_artifact_path(relative, extra)) continue;
        items.push_back(document_item(root, entry, std::move(relative), *category, kKnownDocumentConfidence));
        flags.documents = true;
        if (*category == "architecture") flags.architecture = true;
    }
}

void scan_documentation_folders(const fs::path& root, const std::vector<DirEntry>& entries,
                                const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                                DocFlags& flags) {
    for (const DirEntry& entry : entries) {
        if (names_one_of(entry.name, kDocumentationFolders) && entry.is_dir()) {
            scan_docs_folder(root, entry.path, ignored, extra, items, flags, 0);
        }
    }
    for (const auto name : kDocumentationFolders) {
        // Names without a slash were handled by the loop over the root listing; resolving them
        // here would scan those folders twice.
        if (name.find('/') == std::string_view::npos) continue;
        std::vector<std::string> components;
        // Cuts the name at its slashes: ".github/copilot" becomes ".github" and "copilot". The
        // last piece has no slash after it and ends the loop.
        for (std::size_t start = 0;;) {
            const auto slash = name.find('/', start);
            components.emplace_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        // Each folder the path resolves to is scanned, starting again at depth 0.
        for (const fs::path& folder : resolve_relative_ci(root, components, WantedKind::Folders)) {
            scan_docs_folder(root, folder, ignored, extra, items, flags, 0);
        }
    }
}

void scan_package_containers(const fs::path& root, const std::vector<DirEntry>& entries, const IgnoredNames& ignored,
                             ArtifactPatterns extra, std::vector<ScanItem>& items, DocFlags& flags) {
    std::unordered_set<std::string> done;
    for (const DirEntry& entry : entries) {
        if (!names_one_of(entry.name, kPackageContainers) || !entry.is_dir()) continue;
        // Keyed by the path as spelled, so "Apps" and "apps" standing side by side are both
        // scanned.
        if (!done.insert(entry.path.string()).second) continue;
        scan_package_docs(root, entry.path, ignored, extra, items, flags, 0);
    }
}

void scan_other_root_documents(const fs::path& root, ArtifactPatterns extra, std::vector<ScanItem>& items,
                               DocFlags& flags) {
    // Seeded with the paths of all items so far, including those of the manifest and config
    // stages, then extended by this pass. A README.md taken by the first pass is therefore not
    // added again at the lower confidence, and of two new files differing only in ASCII case the
    // first listed wins.
    std::unordered_set<std::string> taken;
    for (const ScanItem& item : items) taken.insert(util::text::to_lower_ascii(item.source_path));
    for (const DirEntry& entry : list_dir_entries(root)) {
        if (!has_document_extension(entry.name) || !entry.is_file()) continue;
        std::string relative = relative_scan_path(root, entry.path);
        if (monitor::is_agent_artifact_path(relative, extra)) continue;
        // Comes after the artefact test, so a rejected file does not claim its path.
        if (!taken.insert(util::text::to_lower_ascii(relative)).second) continue;
        // The category is a view that is used after the path has been moved from, so it must not
        // point into that path.
        const std::string_view category = classify_doc_path(relative);
        if (category == "spec") flags.spec = true;
        if (category == "architecture") flags.architecture = true;
        flags.documents = true;
        items.push_back(document_item(root, entry, std::move(relative), category, kOtherDocumentConfidence));
    }
}

}  // namespace

// The known files must come before the other root documents. The other way round, README.md would
// first be taken at 0.9 and then added a second time at 1.0, because the pass over known files
// does not look for earlier items.
void scan_documents(const fs::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                    std::vector<ScanItem>& items, DocFlags& flags) {
    const std::vector<DirEntry> entries = list_dir_entries(root);
    scan_known_root_documents(root, entries, extra, items, flags);
    scan_documentation_folders(root, entries, ignored, extra, items, flags);
    scan_package_containers(root, entries, ignored, extra, items, flags);
    scan_other_root_documents(root, extra, items, flags);
    scan_nested_project_docs(root, root, ignored, extra, items, flags, 0);
}

}  // namespace kestrune::services::scan
