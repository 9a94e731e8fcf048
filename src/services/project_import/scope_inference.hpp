// Where an import item belongs: the project as a whole, one of the project's domains, or one
// feature, judged from the folders of its source path against the taxonomy's synonyms.
//
// Items of the project-wide categories (documents, configuration, CI, the tree …) are always at
// project scope. For the others the folders of the path are tried from the deepest up, skipping
// generic layout names ("src", "lib", "src-tauri" …); the first folder that is an active synonym
// decides: a folder named as its domain scopes the item to that domain, any other to a feature
// named after the folder. The caller holds the main database lock for the connection it passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::project_import {

struct ItemScope {
    std::string level;  // "project", "domain" or "feature"
    std::string name;   // "" at project scope

    bool operator==(const ItemScope&) const = default;
};

// Trimmed of Unicode white space, backslashes as "/", ASCII letters lower-cased: how an item's
// path and a file mapping's pattern are compared.
std::string normalize_match_path(std::string_view path);

// ASCII letters lower-cased, digits kept, every run of other characters one "-", no "-" at
// either end: "Billing_API (Beta)" gives "billing-api-beta".
std::string scope_slug(std::string_view segment);

// Infers scopes for one project over one connection. Each folder name is looked up once: the
// answers are kept for the life of the object (one scan's recording).
class ScopeInference {
public:
    ScopeInference(db::Connection& connection, std::string project_id);

    // The database's error when a synonym lookup fails.
    Result<ItemScope> infer(std::string_view category, std::string_view source_path);

private:
    Result<std::optional<std::string>> domain_of(const std::string& segment);

    db::Connection& connection_;
    std::string project_id_;
    std::unordered_map<std::string, std::optional<std::string>> domains_;
};

}  // namespace kestrune::services::project_import
