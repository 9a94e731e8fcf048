/*
 * Matches a package's dependency names against two ordered rule tables, one for frameworks and one
 * for UI libraries, and builds a JSON profile from the answers. The two lookups are independent,
 * so a package with "next" and "react" gets both a name and a UI library. "next" is tested ahead
 * of the framework table, and only then is the disk looked at, for the routing variant.
 */
#include "services/scan/framework_profile.hpp"

#include <array>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/scan/scan_files.hpp"

namespace kestrune::services::scan {

namespace {

// Holds references, not copies, so both JSON values must outlive it.
struct DependencyNames {
    const nlohmann::json& dependencies;
    const nlohmann::json& dev_dependencies;

    bool has(std::string_view name) const {
        const auto in = [&](const nlohmann::json& members) {
            return members.is_object() && members.contains(std::string(name));
        };
        return in(dependencies) || in(dev_dependencies);
    }
};

// Tried in order; the first rule whose dependency is present names the framework.
struct FrameworkRule {
    std::array<std::string_view, 2> dependencies;  // the second may be empty
    std::string_view framework;
};

// Order decides when several match: a package listing both "astro" and "vite" is "astro", because
// the build tool's rule stands last.
constexpr auto kFrameworkRules = std::to_array<FrameworkRule>({
    {{"nuxt"}, "nuxt"},
    {{"@sveltejs/kit", "sveltekit"}, "sveltekit"},
    {{"remix", "@remix-run/node"}, "remix"},
    {{"astro"}, "astro"},
    {{"gatsby"}, "gatsby"},
    {{"express"}, "express"},
    {{"fastify"}, "fastify"},
    {{"hono"}, "hono"},
    // "vite" only counts without "next", which the caller tests first.
    {{"vite"}, "vite"},
});

constexpr auto kUiRules = std::to_array<FrameworkRule>({
    {{"react", "react-dom"}, "react"},
    {{"vue"}, "vue"},
    {{"svelte"}, "svelte"},
    {{"solid-js"}, "solid"},
});

// Walks the rules in table order, whatever order the manifest lists its dependencies in. The empty
// second place of a one-name rule is skipped, so a dependency with an empty name cannot match it.
std::optional<std::string_view> first_rule(const DependencyNames& names, std::span<const FrameworkRule> rules) {
    for (const FrameworkRule& rule : rules) {
        for (std::string_view dependency : rule.dependencies) {
            if (!dependency.empty() && names.has(dependency)) return rule.framework;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> next_router(const std::filesystem::path& folder) {
    if (is_plain_dir(folder / "app")) return "app-router";
    if (is_plain_dir(folder / "pages")) return "pages-router";
    return std::nullopt;
}

}  // namespace

nlohmann::json detect_framework_profile(const nlohmann::json& dependencies, const nlohmann::json& dev_dependencies,
                                        const std::filesystem::path& folder) {
    const DependencyNames names{dependencies, dev_dependencies};
    nlohmann::json profile = nlohmann::json::object();
    if (names.has("next")) {
        profile["name"] = "nextjs";
        if (const auto router = next_router(folder)) profile["variant"] = std::string(*router);
    } else if (const auto framework = first_rule(names, kFrameworkRules)) {
        profile["name"] = std::string(*framework);
    }
    if (const auto library = first_rule(names, kUiRules)) profile["ui_library"] = std::string(*library);
    // An empty object becomes null here, so a caller can test for "nothing recognised" without
    // looking at members.
    if (profile.empty()) return nullptr;
    return profile;
}

}  // namespace kestrune::services::scan
