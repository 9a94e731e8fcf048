// The configuration and environment stages. Configuration files (build tools, bundlers, linters,
// containers, deployment, task runners, version pins …) give a "config" item with their first
// 2,000 characters; environment templates (".env.example" and its kin) give an "environment" item
// with the variable names they assign and their first 4,000 characters. Real environment files
// (".env", ".env.local") are never read.
//
// Secrets never reach a stored item: the scanner scrubs every text of it (`scrub_scan_item`) before
// it leaves, and a file that holds
// secrets by nature (key and state files, "terraform.tfvars", anything under "secrets/") or that
// the agent integrations write with a project token (".mcp.json") gives its item with its path
// only, without being read.
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "services/receipt/env_keys.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kMaxConfigDepth = 8;
constexpr int kMaxEnvironmentDepth = 8;
constexpr std::size_t kConfigPreviewChars = 2000;
constexpr std::size_t kEnvironmentPreviewChars = 4000;

// Matched ignoring ASCII case in this order, so of names differing by case alone ("Makefile",
// "makefile") the first one takes the file. The window shell's configuration is Tauri's.
constexpr auto kConfigNames = std::to_array<std::string_view>({
    "tsconfig.json", "next.config.js", "next.config.mjs", "next.config.ts", "vite.config.ts", "vite.config.js",
    "vite.config.mjs", "webpack.config.js", "webpack.config.ts", "tailwind.config.js", "tailwind.config.ts",
    "tailwind.config.mjs", "tailwind.config.cjs", ".eslintrc", ".eslintrc.js", ".eslintrc.json", ".eslintrc.yml",
    "eslint.config.js", "eslint.config.mjs", "eslint.config.ts", "docker-compose.yml", "docker-compose.yaml",
    "Dockerfile", ".prettierrc", ".prettierrc.json", ".prettierrc.js", ".prettierrc.mjs", ".prettierrc.cjs",
    "postcss.config.js", "postcss.config.mjs", "postcss.config.ts", "jest.config.js", "jest.config.ts",
    "vitest.config.ts", "vitest.config.js", "vitest.config.mjs", "biome.json", "vercel.json", "netlify.toml",
    "fly.toml", "turbo.json", "pnpm-workspace.yaml", "nx.json", ".nvmrc", ".node-version", "tauri.conf.json",
    "tauri.conf.json5", "nuxt.config.js", "nuxt.config.ts", "nuxt.config.mjs", "astro.config.js", "astro.config.ts",
    "astro.config.mjs", "svelte.config.js", "svelte.config.ts", "svelte.config.mjs", "solid.config.js",
    "solid.config.ts", "remix.config.js", "remix.config.cjs", "angular.json", "nest-cli.json", "wrangler.toml",
    "wrangler.jsonc", "serverless.yml", "serverless.yaml", "firebase.json", ".firebaserc", "components.json",
    ".mcp.json", "deno.json", "deno.jsonc", "bunfig.toml", "sst.config.ts", "sst.config.js", "prisma.config.ts",
    "prisma.config.js", "prisma.config.mjs", "Makefile", "makefile", "GNUmakefile", "justfile", "Justfile",
    "Taskfile.yml", "Taskfile.yaml", "build.rs", ".dockerignore", ".editorconfig", "compose.yml", "compose.yaml",
    "variables.tf", "terraform.tfvars", "kustomization.yaml", "kustomization.yml", "mkdocs.yml", "mkdocs.yaml",
    "docusaurus.config.js", "docusaurus.config.ts", "docusaurus.config.mjs", "_config.yml", "conf.py",
    "playwright.config.js", "playwright.config.ts", "playwright.config.mjs", "cypress.config.js",
    "cypress.config.ts", "karma.conf.js", "pytest.ini", "tox.ini", "conftest.py", "ruff.toml", ".ruff.toml",
    "mypy.ini", "flake.nix", "shell.nix", "default.nix", ".tool-versions", "mise.toml", ".mise.toml",
});
// The one configuration name that sits in a folder of its own, as its path components.
const std::array<std::string, 2> kDevcontainerConfig{".devcontainer", "devcontainer.json"};
static_assert(kConfigNames.size() + 1 == 120);

// Variants of the Dockerfile ("Dockerfile.dev"); the prefix is compared as written.
constexpr std::string_view kDockerfileVariantPrefix = "Dockerfile.";
// Written by the agent integrations with the project's MCP token.
constexpr std::string_view kMcpConfig = ".mcp.json";

constexpr auto kEnvironmentTemplates = std::to_array<std::string_view>({".env.example", ".env.sample", ".env.template"});

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Files whose text must never be stored, whatever the scrub would leave of it.
bool holds_secrets_by_nature(std::string_view relative) {
    const auto slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return redaction::is_sensitive_upload_path(relative) || equals_ascii_ci(name, kMcpConfig);
}

bool is_config_name(std::string_view name) {
    for (std::string_view config : kConfigNames) {
        if (equals_ascii_ci(name, config)) return true;
    }
    return false;
}

// The configuration item for one file: {"content": its first characters, "file": path},
// or {"file": path} alone for a file that holds secrets by nature, which is then not read.
void emit_config_item(const fs::path& root, const fs::path& path, std::vector<ScanItem>& items) {
    const std::string relative = relative_scan_path(root, path);
    json content = json::object();
    content["file"] = relative;
    if (!holds_secrets_by_nature(relative)) {
        content["content"] = read_text_capped(root, path, kConfigPreviewChars);
    }
    items.push_back({"config", relative, relative, dump_compact(content), 1.0});
}

// The environment item: {"file": path, "raw": first characters, "variables": names in
// file order, repeats kept}; a template that holds secrets by nature gives the path alone.
void emit_environment_item(const fs::path& root, const fs::path& path, std::vector<ScanItem>& items) {
    const std::string relative = relative_scan_path(root, path);
    json content = json::object();
    content["file"] = relative;
    if (!holds_secrets_by_nature(relative)) {
        const std::string text = read_text_capped(root, path, kEnvironmentPreviewChars);
        json variables = json::array();
        std::string_view rest = text;
        while (const auto key = receipt::next_env_key(rest)) variables.push_back(std::string(*key));
        content["raw"] = text;
        content["variables"] = std::move(variables);
    }
    items.push_back({"environment", relative, "Environment — " + relative, dump_compact(content), 1.0});
}

bool is_environment_template(std::string_view name) {
    for (std::string_view template_name : kEnvironmentTemplates) {
        if (equals_ascii_ci(name, template_name)) return true;
    }
    return false;
}

}  // namespace

void scan_configs(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                  std::vector<ScanItem>& items, int depth) {
    if (depth > kMaxConfigDepth) return;
    const std::vector<DirEntry> entries = list_dir_entries(dir);
    std::set<fs::path> emitted;
    for (const DirEntry& entry : entries) {
        if (!entry.is_file()) continue;
        // Named configuration files are taken wherever the walk reaches; only the "Dockerfile."
        // variants are tested against the ignored names and artefacts.
        if (is_config_name(entry.name)) {
            if (emitted.insert(entry.path).second) emit_config_item(root, entry.path, items);
        } else if (entry.name.starts_with(kDockerfileVariantPrefix) &&
                   !is_skipped_scan_path(relative_scan_path(root, entry.path), ignored, extra)) {
            emit_config_item(root, entry.path, items);
        }
    }
    for (const fs::path& path : resolve_relative_ci(dir, kDevcontainerConfig, WantedKind::Files)) {
        if (emitted.insert(path).second) emit_config_item(root, path, items);
    }
    for (const DirEntry& entry : entries) {
        if (!entry.is_dir() || is_skipped_scan_path(relative_scan_path(root, entry.path), ignored, extra)) continue;
        scan_configs(root, entry.path, ignored, extra, items, depth + 1);
    }
}

void scan_environment(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                      std::vector<ScanItem>& items, int depth) {
    if (depth > kMaxEnvironmentDepth) return;
    const std::vector<DirEntry> entries = list_dir_entries(dir);
    for (const DirEntry& entry : entries) {
        if (!is_environment_template(entry.name) || !entry.is_file()) continue;
        if (is_skipped_scan_path(relative_scan_path(root, entry.path), ignored, extra)) continue;
        emit_environment_item(root, entry.path, items);
    }
    for (const DirEntry& entry : entries) {
        if (!entry.is_dir() || is_skipped_scan_path(relative_scan_path(root, entry.path), ignored, extra)) continue;
        scan_environment(root, entry.path, ignored, extra, items, depth + 1);
    }
}

}  // namespace kestrune::services::scan
