/*
 * Runs the scan stages one after another over a project folder, each appending to one shared list
 * of items, then filters that list and derives the gaps from what stayed. The order matters: the
 * instruction stage needs the paths taken before it, and the filter needs the positions where the
 * document stages began and ended. Flags set during the document stages are checked again after
 * filtering, so a document that was dropped does not count as present.
 */
#include "services/scan/project_scanner.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "logging/log.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/root_documents.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_gaps.hpp"
#include "services/scan/scan_ignore_sets.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::project_scanner";
constexpr std::string_view kStagesTarget = "kestrune_lib::services::project_scanner::stages";
constexpr std::string_view kExtendedTarget = "kestrune_lib::services::project_scanner::stages_extended";
constexpr std::string_view kInstructionsTarget =
    "kestrune_lib::services::project_scanner::stages_extended::agent_instructions";
constexpr std::string_view kSchemaTarget = "kestrune_lib::services::project_scanner::stages_extended::schema";
constexpr std::string_view kTreeTarget = "kestrune_lib::services::project_scanner::stages_extended::tree";

struct KnownSchema {
    std::string_view path;
    std::string_view kind;
};

// The form of the path decides how an entry is looked up: one without a slash is compared with the
// names in the root listing, one with a slash is resolved folder by folder.
constexpr std::array<KnownSchema, 9> kKnownSchemaFiles{{
    {"prisma/schema.prisma", "Prisma"},
    {"drizzle/schema.ts", "Drizzle"},
    {"schema.prisma", "Prisma"},
    {"openapi.yaml", "OpenAPI"},
    {"openapi.yml", "OpenAPI"},
    {"openapi.json", "OpenAPI"},
    {"swagger.yaml", "Swagger"},
    {"swagger.yml", "Swagger"},
    {"swagger.json", "Swagger"},
}};

void stage_complete(std::string_view target, std::string_view stage) {
    logging::info(target, "scan stage complete", {{"stage", stage}});
}

// Splits "prisma/schema.prisma" into "prisma" and "schema.prisma". Empty parts are kept: an empty
// path gives one empty part, and a trailing slash adds one at the end.
std::vector<std::string> split_at_slashes(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// The known schema files: those at the root by name, then those in a folder by path.
void add_known_schema_files(const fs::path& root, std::vector<ScanItem>& items) {
    for (const DirEntry& entry : list_dir_entries(root)) {
        for (const auto& known : kKnownSchemaFiles) {
            // Paths with a slash are left to the second loop; an entry name holds no slash and
            // could not equal them.
            if (known.path.find('/') != std::string_view::npos || !equals_ascii_ci(entry.name, known.path)) continue;
            if (entry.is_file()) add_schema_file(root, entry.path, known.kind, items);
            // The names in the table differ from one another even without case, so an entry can
            // match one row at most. The search ends here for a folder of that name too.
            break;
        }
    }
    for (const auto& known : kKnownSchemaFiles) {
        if (known.path.find('/') == std::string_view::npos) continue;
        // Several files can come back for one path, and each is added.
        for (const fs::path& file : resolve_relative_ci(root, split_at_slashes(known.path), WantedKind::Files)) {
            add_schema_file(root, file, known.kind, items);
        }
    }
}

std::optional<ScanItem> directory_tree_item(const fs::path& root, const IgnoredNames& ignored, ArtifactPatterns extra) {
    std::string tree;
    bool truncated = false;
    render_directory_tree(root, root, ignored, extra, tree, "", 0, truncated);
    // Added after rendering, so this line comes on top of the text the renderer produced up to its
    // cap.
    if (truncated) tree += kTreeTruncatedLine;
    // A project with nothing to show gets no structure item rather than one with an empty tree.
    if (tree.empty()) return std::nullopt;
    return ScanItem{
        .category = "structure",
        .source_path = "",
        .title = "Directory Structure",
        .content = single_member_content("tree", tree),
        .confidence = 1.0,
    };
}

// Returns a snapshot: items added to the list later are not in it.
std::unordered_set<std::string> lowered_source_paths(const std::vector<ScanItem>& items) {
    std::unordered_set<std::string> paths;
    for (const ScanItem& item : items) paths.insert(util::to_lower_unicode(item.source_path));
    return paths;
}

// Drops the items whose source path is an artefact by the built-in list or any extra pattern,
// globs included; tells whether an item of [window_begin, window_end) stayed.
bool drop_agent_artifacts(std::vector<ScanItem>& items, ArtifactPatterns extra, std::size_t window_begin,
                          std::size_t window_end) {
    const auto matcher = monitor::build_agent_artifact_matcher(extra);
    // The window is given in positions of the list as it was before filtering, so the test below
    // uses the reading position and not the writing one.
    bool window_kept = false;
    // Compacts in place and keeps the order. With items A, B, C and B an artefact, C is read at
    // position 2 and moved to position 1, and the list is cut to two.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ScanItem& item = items[i];
        // An item without a source path, such as the directory tree, comes from no single file and
        // is kept.
        if (!item.source_path.empty() && monitor::is_agent_artifact(matcher, item.source_path)) continue;
        if (i >= window_begin && i < window_end) window_kept = true;
        // Until the first item is dropped both positions are equal, and moving an item onto itself
        // could empty it.
        if (kept != i) items[kept] = std::move(item);
        ++kept;
    }
    items.resize(kept);
    return window_kept;
}

bool has_category(const std::vector<ScanItem>& items, std::string_view category) {
    for (const ScanItem& item : items) {
        if (item.category == category) return true;
    }
    return false;
}

}  // namespace

Result<ProjectScan> scan_project(const fs::path& root, std::span<const std::string> extra_patterns) {
    logging::info(kTarget, "project scan started", {{"project_path", root.string()}});
    const ArtifactPatterns extra = extra_patterns;
    // Built once, before the stages. The two sets are not interchangeable: the document,
    // instruction and CI stages use the documents set, the others the full one.
    const ScanIgnoreSets ignored = build_scan_ignore_sets(root);

    ProjectScan scan;
    std::vector<ScanItem>& items = scan.items;
    DocFlags flags;

    scan_manifests(root, root, ignored.full, extra, items, 0);
    stage_complete(kStagesTarget, "manifests");

    scan_configs(root, root, ignored.full, extra, items, 0);
    stage_complete(kStagesTarget, "configs");

    // Marks where the document items begin. Stages only append, so the positions stay valid until
    // the filter; inserting or removing items earlier would shift the window.
    const std::size_t documents_begin = items.size();
    scan_documents(root, ignored.documents, extra, items, flags);
    stage_complete(kStagesTarget, "docs");

    // The set of paths is complete before the stage starts adding, and it covers the manifest and
    // config items as well as the documents.
    scan_agent_instructions(root, root, ignored.documents, extra, items, lowered_source_paths(items), flags.documents, 0);
    const std::size_t documents_end = items.size();
    stage_complete(kInstructionsTarget, "agent_instructions");

    scan_structure(root, root, ignored.full, extra, items, 0);
    stage_complete(kStagesTarget, "structure");

    add_known_schema_files(root, items);
    scan_schemas(root, root, ignored.full, extra, items, 0);
    stage_complete(kSchemaTarget, "schemas");

    scan_environment(root, root, ignored.full, extra, items, 0);
    stage_complete(kExtendedTarget, "environment");

    if (auto tree = directory_tree_item(root, ignored.full, extra)) items.push_back(std::move(*tree));
    stage_complete(kTreeTarget, "directory_tree");

    // A failure here or in the CI stage ends the scan with that error, and the items gathered so
    // far are discarded.
    if (auto routes = scan_framework_entry_points(root, ignored.full, extra, items); !routes) {
        return fail(std::move(routes.error()));
    }
    if (auto ci = scan_ci_workflows(root, ignored.documents, extra, items); !ci) return fail(std::move(ci.error()));

    // Has to come before the presence checks, which must see only the items that stay. For
    // example, a sole ARCHITECTURE.md that an extra glob matches leaves its flag set but no item,
    // and so counts as missing.
    const bool documents_kept = drop_agent_artifacts(items, extra, documents_begin, documents_end);
    for (ScanItem& item : items) scrub_scan_item(item);
    const ScanPresence presence{
        .architecture = flags.architecture && has_category(items, "architecture"),
        .spec = flags.spec && has_category(items, "spec"),
        .documents = flags.documents && documents_kept,
        .schema = has_category(items, "schema"),
        .environment = has_category(items, "environment"),
    };
    scan.gaps = build_scan_gaps(root, presence);
    logging::info(kTarget, "project scan complete");
    return scan;
}

}  // namespace kestrune::services::scan
