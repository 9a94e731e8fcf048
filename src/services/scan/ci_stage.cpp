// The CI stage: the pipeline files of the well-known CI services at their fixed places, and every
// workflow file directly in ".github/workflows", one "ci" item each.
#include "services/scan/ci_stage.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCiLogTarget = "kestrune_lib::services::project_scanner::stages_extended::ci";

// Whole names are compared, so each accepted spelling needs its own entry: ".gitlab-ci.yaml" is
// taken, while ".travis.yaml" matches nothing here.
constexpr std::array<std::string_view, 9> kRootPipelineNames{
    ".gitlab-ci.yml",          ".gitlab-ci.yaml",          ".travis.yml",
    "azure-pipelines.yml",     "azure-pipelines.yaml",     "Jenkinsfile",
    "bitbucket-pipelines.yml", "bitbucket-pipelines.yaml", ".drone.yml",
};

// Pipeline files one folder below the root, as (folder, file) pairs.
const std::array<std::array<std::string, 2>, 4>& nested_pipeline_paths() {
    // Built once on the first call and kept for the life of the program, so callers may hold the
    // returned reference.
    static const std::array<std::array<std::string, 2>, 4> paths{{
        {".circleci", "config.yml"},
        {".circleci", "config.yaml"},
        {".buildkite", "pipeline.yml"},
        {".buildkite", "pipeline.yaml"},
    }};
    return paths;
}

bool is_root_pipeline_name(std::string_view name) {
    for (const auto known : kRootPipelineNames) {
        if (equals_ascii_ci(name, known)) return true;
    }
    return false;
}

bool is_workflow_file_name(std::string_view name) {
    // A name without an extension gives an empty optional, which has to be tested before the
    // dereference.
    const auto extension = file_extension(name);
    return extension && (*extension == "yml" || *extension == "yaml");
}

// The order of the three searches (root names, nested pairs, workflow files) is the order in which
// the items are later appended. Nothing is filtered by ignored names at this point;
// scan_ci_workflows does that for each candidate.
std::vector<fs::path> ci_candidates(const fs::path& root) {
    std::vector<fs::path> candidates;
    for (const DirEntry& entry : list_dir_entries(root)) {
        if (is_root_pipeline_name(entry.name) && entry.is_file()) candidates.push_back(entry.path);
    }
    for (const auto& components : nested_pipeline_paths()) {
        // One pair can resolve to several paths, so every match is kept. The paths are moved out
        // of the temporary result, which the loop keeps alive until it ends.
        for (fs::path& found : resolve_relative_ci(root, components, WantedKind::Files)) {
            candidates.push_back(std::move(found));
        }
    }
    static const std::array<std::string, 2> kWorkflowFolder{".github", "workflows"};
    for (const fs::path& folder : resolve_relative_ci(root, kWorkflowFolder, WantedKind::Folders)) {
        // Only the folder's own files: GitHub runs no workflow from a subfolder.
        for (const DirEntry& entry : list_dir_entries(folder)) {
            if (is_workflow_file_name(entry.name) && entry.is_file()) candidates.push_back(entry.path);
        }
    }
    return candidates;
}

}  // namespace

// The returned views point at string literals, so they stay valid after the lower-cased copy is
// gone. The path must be relative to the root with '/' separators, since the prefixes are anchored
// at its first byte.
std::string_view ci_provider_for_path(std::string_view relative_path) {
    const std::string p = util::text::to_lower_ascii(relative_path);
    if (p.starts_with(".github/workflows/")) return "github";
    // The shortest form still to be recognised has 10 bytes (".gitlab-ci", ".circleci/" or
    // ".drone.yml"), so anything shorter is settled here.
    if (p.size() < 10) return "ci";
    if (p.starts_with(".gitlab-ci")) return "gitlab";
    if (p.starts_with(".circleci/")) return "circleci";
    // Both names are 11 bytes long and are compared whole, so "jenkinsfile.old" does not count as
    // "jenkins".
    if (p.size() == 11) {
        if (p == ".travis.yml") return "travis";
        if (p == "jenkinsfile") return "jenkins";
    }
    // "azure-pipelines" has 15 bytes; the longer Bitbucket prefix of 19 needs no test of its own,
    // because starts_with is false for a shorter path.
    if (p.size() >= 15) {
        if (p.starts_with("azure-pipelines")) return "azure";
        if (p.starts_with("bitbucket-pipelines")) return "bitbucket";
    }
    // At 10 bytes only ".drone.yml" is left, as ".buildkite/" alone already has 11.
    if (p.size() == 10) return p == ".drone.yml" ? "drone" : "ci";
    return p.starts_with(".buildkite/") ? "buildkite" : "ci";
}

// Does no skip test and no duplicate test: the caller decides whether the file belongs in the
// scan, and two calls for one file append two items.
void push_ci_item(std::vector<ScanItem>& items, const fs::path& root, const fs::path& path,
                  const std::string& relative_path) {
    const std::string text = read_text_capped(root, path, kCiPreviewChars);
    const std::string_view provider = ci_provider_for_path(relative_path);
    // Listed names are valid UTF-8; the lossy form covers a path handed in from elsewhere.
    const std::string name = util::text::to_utf8_lossy(path.filename().string());

    nlohmann::json content = nlohmann::json::object();
    content["file"] = relative_path;
    content["preview"] = stored_preview(relative_path, text);
    content["vendor"] = provider;
    // For ".github/workflows/build.yml" the title is "CI (github) — build.yml"; a path without a
    // file name falls back to the relative path. The replace handler makes the dump substitute
    // invalid UTF-8 where the default handler would throw.
    items.push_back(ScanItem{
        .category = "ci",
        .source_path = relative_path,
        .title = "CI (" + std::string(provider) + ") — " + (name.empty() ? relative_path : name),
        .content = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .confidence = 1.0,
    });
}

Result<void> scan_ci_workflows(const fs::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                               std::vector<ScanItem>& items) {
    // A project without pipeline files adds no item and still ends in success.
    for (const fs::path& candidate : ci_candidates(root)) {
        const std::string relative = relative_scan_path(root, candidate);
        // The fixed places give no exemption: a pipeline file under an ignored name or an agent
        // artefact pattern is left out like any other.
        if (is_skipped_scan_path(relative, ignored, extra)) continue;
        push_ci_item(items, root, candidate, relative);
    }
    logging::info(kCiLogTarget, "scan stage complete", {{"stage", "ci_workflows"}});
    return {};
}

}  // namespace kestrune::services::scan
