#include "services/project_import/scope_inference.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "db/queries/taxonomy.hpp"
#include "util/text.hpp"

namespace kestrune::services::project_import {

namespace {

// Findings about the whole project, wherever their file lies.
constexpr std::array<std::string_view, 11> kProjectWideCategories = {
    "ci",        "doc",         "config",       "orphaned",     "structure",      "tech_stack",
    "environment", "architecture", "relationship", "file_mapping", "directory_tree",
};

// Layout folders that name no part of the product. "src-tauri" is the folder Tauri, the desktop
// window-shell framework, gives an application's native side.
constexpr std::array<std::string_view, 15> kGenericSegments = {
    "ui",     "src",    "app",      "lib",      "pkg",      "test",         "dist",     "tests",
    "build",  "target", "crates",   "packages", "internal", "node_modules", "src-tauri",
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(auto& list, std::string_view value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// The folders of a path (every segment but the file name; a lone segment is its own folder),
// generic ones left out, in path order. Empty segments are kept: they name no synonym anyway.
std::vector<std::string_view> scoping_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.size() > 1) segments.pop_back();
    std::erase_if(segments, [](std::string_view segment) {
        return contains(kGenericSegments, util::text::to_lower_ascii(segment));
    });
    return segments;
}

}  // namespace

std::string normalize_match_path(std::string_view path) {
    std::string normalized(util::text::trim_unicode(path));
    for (char& c : normalized) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return normalized;
}

std::string scope_slug(std::string_view segment) {
    std::string slug;
    for (const char c : segment) {
        if (is_ascii_digit(c)) {
            slug += c;
        } else if (is_ascii_alpha(c)) {
            slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!slug.empty() && slug.back() != '-') {
            // Bytes of one non-ASCII character all land here and collapse into a single "-".
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

ScopeInference::ScopeInference(db::Connection& connection, std::string project_id)
    : connection_(connection), project_id_(std::move(project_id)) {}

Result<std::optional<std::string>> ScopeInference::domain_of(const std::string& segment) {
    if (auto known = domains_.find(segment); known != domains_.end()) return known->second;
    auto domain = db::queries::domain_of_synonym(connection_, segment, project_id_);
    if (!domain) return fail(domain.error());
    domains_.emplace(segment, *domain);
    return *domain;
}

Result<ItemScope> ScopeInference::infer(std::string_view category, std::string_view source_path) {
    const ItemScope project_scope{"project", ""};
    if (contains(kProjectWideCategories, category)) return project_scope;
    std::string path(source_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto segments = scoping_segments(path);
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
        const std::string lowered = util::text::to_lower_ascii(*segment);
        auto domain = domain_of(lowered);
        if (!domain) return fail(domain.error());
        if (!*domain) continue;
        if (util::text::to_lower_ascii(**domain) == lowered) return ItemScope{"domain", **domain};
        return ItemScope{"feature", scope_slug(*segment)};
    }
    return project_scope;
}

}  // namespace kestrune::services::project_import
