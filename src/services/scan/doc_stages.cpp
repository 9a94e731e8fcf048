// The document stages: documentation folders, package containers and the well-known documents
// beside nested package manifests. The earliest call that reaches a file decides its item; a path
// already among the items (ASCII case aside) is passed over.
#include "services/scan/scan_stages.hpp"

#include <array>
#include <string>
#include <unordered_set>

#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/doc_category.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

// Depth is counted from the folder a call starts in, and the limit itself is still listed:
// starting at 0, a limit of 8 covers nine levels and a limit of 1 covers the container and its
// direct subfolders.
constexpr int kMaxDocFolderDepth = 8;
constexpr int kMaxContainerDepth = 1;
constexpr int kMaxManifestFolderDepth = 5;
constexpr double kDocumentConfidence = 0.9;

// Folders inside a package container that hold its documentation.
constexpr std::array<std::string_view, 8> kContainerDocFolders{
    "doc", "adr", "docs", "plans", ".cursor", "content", "decisions", "documentation"};

// Files that make a folder a package of its own.
constexpr std::array<std::string_view, 11> kPackageManifests{
    "go.mod",       "pom.xml",      "mix.exs",       "Gemfile",        "Cargo.toml",      "build.gradle",
    "pubspec.yaml", "package.json", "composer.json", "pyproject.toml", "build.gradle.kts"};

// The documents taken from a package folder; other Markdown there is source-level noise.
constexpr std::array<std::string_view, 10> kPackageDocuments{
    "spec.md",     "readme.md",    "design.md",     "readme.mdx",      "overview.md",
    "security.md", "changelog.md", "changelog.mdx", "architecture.md", "contributing.md"};

template <std::size_t N>
bool is_one_of_ci(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::string_view candidate : names) {
        if (equals_ascii_ci(name, candidate)) return true;
    }
    return false;
}

// One call of a public stage: its inputs and the lower-cased paths of every item so far, kept in
// step with `items` as documents are appended.
class DocCollector {
public:
    // The collector keeps references to its arguments, so it must not outlive them; the public
    // functions use it only as a temporary within one statement.
    DocCollector(const fs::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                 std::vector<ScanItem>& items, DocFlags& flags)
        : root_(root), ignored_(ignored), extra_(extra), items_(items), flags_(flags) {
        taken_.reserve(items.size());
        // Items of every category are entered, not only documents, so a file another stage has
        // already taken gets no second item. This pass over all items runs once per public call,
        // since the recursion stays inside the collector.
        for (const ScanItem& item : items) taken_.insert(util::text::to_lower_ascii(item.source_path));
    }

    // The starting folder itself is not tested against the ignored names, only what lies in it.
    void walk_doc_folder(const fs::path& dir, int depth) {
        if (depth > kMaxDocFolderDepth) return;
        for (const DirEntry& entry : list_dir_entries(dir)) {
            const std::string relative = relative_scan_path(root_, entry.path);
            // Tested before the folder branch, so an ignored folder is pruned with everything
            // below it.
            if (is_skipped_scan_path(relative, ignored_, extra_)) continue;
            if (entry.is_dir()) {
                walk_doc_folder(entry.path, depth + 1);
            } else if (is_document_file_name(entry.name)) {
                emit(entry, relative);
            }
        }
    }

    // With "packages" at depth 0, documents directly in "packages" and in "packages/web" are
    // taken, while the call for "packages/web/src" returns at depth 2.
    void scan_container(const fs::path& dir, int depth) {
        if (depth > kMaxContainerDepth) return;
        for (const DirEntry& entry : list_dir_entries(dir)) {
            const std::string relative = relative_scan_path(root_, entry.path);
            if (is_skipped_scan_path(relative, ignored_, extra_)) continue;
            if (entry.is_dir()) {
                if (is_one_of_ci(entry.name, kContainerDocFolders)) {
                    // A documentation folder starts a fresh count at 0, so "packages/web/docs" is
                    // walked to the full folder depth although its container is at its own limit.
                    walk_doc_folder(entry.path, 0);
                } else {
                    scan_container(entry.path, depth + 1);
                }
            } else if (is_document_file_name(entry.name)) {
                emit(entry, relative);
            }
        }
    }

    // Looks for a manifest first and takes documents second, because a document may be listed
    // before the manifest that makes it count. The listing is kept in a vector, as up to three
    // loops go over it.
    void scan_manifest_folders(const fs::path& dir, int depth) {
        if (depth > kMaxManifestFolderDepth) return;
        const std::vector<DirEntry> entries = list_dir_entries(dir);
        bool package_folder = false;
        for (const DirEntry& entry : entries) {
            if (is_one_of_ci(entry.name, kPackageManifests) && entry.is_file()) {
                package_folder = true;
                break;
            }
        }
        if (package_folder) {
            // A package's own documents count even where the ignored names would hide them.
            for (const DirEntry& entry : entries) {
                if (!is_one_of_ci(entry.name, kPackageDocuments) || !entry.is_file()) continue;
                const std::string relative = relative_scan_path(root_, entry.path);
                // Only the agent artefact test applies to these files. Folders still pass the full
                // skip test below, so a package inside an ignored folder is never reached.
                if (monitor::is_agent_artifact_path(relative, extra_)) continue;
                emit(entry, relative);
            }
        }
        // Descends whether or not this folder is a package, so packages nested in packages are
        // found as well.
        for (const DirEntry& entry : entries) {
            if (!entry.is_dir()) continue;
            const std::string relative = relative_scan_path(root_, entry.path);
            if (is_skipped_scan_path(relative, ignored_, extra_)) continue;
            scan_manifest_folders(entry.path, depth + 1);
        }
    }

private:
    // The one place in this class that appends an item. A new way to add documents should go
    // through it, or taken_ and items_ fall out of step.
    void emit(const DirEntry& entry, const std::string& relative) {
        // The insert both tests and records the path, and it comes before the preview is made, so
        // a repeated path costs no read. "Docs/README.md" and "docs/readme.md" count as one file,
        // and the first to arrive keeps the item.
        if (!taken_.insert(util::text::to_lower_ascii(relative)).second) return;
        const std::string_view category = classify_doc_path(relative);
        const std::string preview = file_preview(root_, entry.path, relative, kDocumentPreviewChars);
        // Flags are only raised here, never cleared, so they add up over several calls. A path
        // passed over above raises none, and a spec or architecture document also raises the
        // general flag.
        if (category == "spec") flags_.spec = true;
        if (category == "architecture") flags_.architecture = true;
        flags_.documents = true;
        items_.push_back({std::string(category), relative, entry.name, single_member_content("preview", preview),
                          kDocumentConfidence});
    }

    const fs::path& root_;
    const IgnoredNames& ignored_;
    ArtifactPatterns extra_;
    std::vector<ScanItem>& items_;
    DocFlags& flags_;
    // Lower-cased relative paths; a lookup has to use the same lower-casing or it misses.
    std::unordered_set<std::string> taken_;
};

}  // namespace

// The depth passed in counts towards the limit, so a call that starts above it adds nothing.
void scan_docs_folder(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                      std::vector<ScanItem>& items, DocFlags& flags, int depth) {
    DocCollector(root, ignored, extra, items, flags).walk_doc_folder(dir, depth);
}

void scan_package_docs(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                       std::vector<ScanItem>& items, DocFlags& flags, int depth) {
    DocCollector(root, ignored, extra, items, flags).scan_container(dir, depth);
}

// Each stage builds its own collector from the current items, which is how it sees the documents
// that earlier stages appended.
void scan_nested_project_docs(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored,
                              ArtifactPatterns extra, std::vector<ScanItem>& items, DocFlags& flags, int depth) {
    DocCollector(root, ignored, extra, items, flags).scan_manifest_folders(dir, depth);
}

}  // namespace kestrune::services::scan
