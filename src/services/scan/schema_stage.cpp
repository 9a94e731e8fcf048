// The schema stage: where a project defines its data and interface schemas (ORM models, OpenAPI
// and Swagger documents, GraphQL and Protocol Buffers definitions, SQL that creates tables), one
// "schema" item each with the start of the file's text.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSchemaPreviewChars = 4000;
constexpr int kSchemaMaxDepth = 8;
// Longest text after a file name's last '.' that counts as its extension.
constexpr std::size_t kMaxExtensionBytes = 15;

struct NamedSchema {
    std::string_view name;
    std::string_view kind;
};

// Compared exactly: App/Models.py is no Django model file.
constexpr std::array<NamedSchema, 10> kNamedSchemaFiles{{
    {"models.py", "Django"},
    {"schema.rb", "Rails"},
    {"schema.graphql", "GraphQL"},
    {"schema.gql", "GraphQL"},
    {"openapi.yaml", "OpenAPI"},
    {"openapi.yml", "OpenAPI"},
    {"openapi.json", "OpenAPI"},
    {"swagger.yaml", "Swagger"},
    {"swagger.yml", "Swagger"},
    {"swagger.json", "Swagger"},
}};

constexpr std::array<NamedSchema, 3> kSchemaExtensions{{
    {"proto", "Protobuf"},
    {"graphql", "GraphQL"},
    {"gql", "GraphQL"},
}};

std::optional<std::string_view> named_schema_kind(std::string_view name) {
    for (const auto& named : kNamedSchemaFiles) {
        if (name == named.name) return named.kind;
    }
    return std::nullopt;
}

std::optional<std::string_view> schema_extension_kind(std::optional<std::string_view> extension) {
    if (!extension) return std::nullopt;
    for (const auto& known : kSchemaExtensions) {
        if (equals_ascii_ci(*extension, known.name)) return known.kind;
    }
    return std::nullopt;
}

// A Rust file under a db or migrations folder whose name speaks of a schema or migration may
// hold table definitions as SQL text; a ".sql" file (lower case) always may.
bool is_raw_sql_candidate(std::string_view relative_path, std::string_view name,
                          std::optional<std::string_view> extension) {
    if (!extension) return false;
    if (*extension == "sql") return true;
    if (*extension != "rs") return false;
    const std::string path = util::text::to_lower_ascii(relative_path);
    const bool in_db_folder = path.find("/db/") != std::string::npos ||
                              path.find("/migrations/") != std::string::npos || path.starts_with("db/") ||
                              path.starts_with("migrations/");
    const std::string file = util::text::to_lower_ascii(name);
    return in_db_folder &&
           (file.find("schema") != std::string::npos || file.find("migration") != std::string::npos);
}

// Whether the text, upper-cased, holds "CREATE TABLE". ASCII upper-casing gives the same answer as
// full Unicode upper-casing here: the only other characters that upper-case to ASCII letters
// (dotless i, long s) become letters the phrase does not hold, and the multi-letter mappings that
// yield ASCII (ligatures, "ʼN", …) never form a part of it.
bool creates_table(std::string_view text) {
    static constexpr std::string_view kPhrase = "CREATE TABLE";
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::search(text.begin(), text.end(), kPhrase.begin(), kPhrase.end(),
                       [&](char a, char b) { return upper(a) == b; }) != text.end();
}

ScanItem schema_item(const std::string& relative, std::string title, std::string_view orm, std::string_view text,
                     double confidence) {
    nlohmann::json content = nlohmann::json::object();
    content["content"] = stored_preview(relative, text);
    content["orm"] = orm;
    return ScanItem{
        .category = "schema",
        .source_path = relative,
        .title = std::move(title),
        .content = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .confidence = confidence,
    };
}

std::optional<std::string_view> extension_of(std::string_view name) {
    const auto extension = file_extension(name);
    if (extension && extension->size() > kMaxExtensionBytes) return std::nullopt;
    return extension;
}

void examine_schema_file(const fs::path& root, const DirEntry& entry, const std::string& relative,
                         std::vector<ScanItem>& items) {
    if (const auto kind = named_schema_kind(entry.name)) {
        const std::string text = read_text_capped(root, entry.path, kSchemaPreviewChars);
        items.push_back(schema_item(relative, std::string(*kind) + " Schema — " + relative, *kind, text, 0.9));
        return;
    }
    const auto extension = extension_of(entry.name);
    if (const auto kind = schema_extension_kind(extension)) {
        const std::string text = read_text_capped(root, entry.path, kSchemaPreviewChars);
        items.push_back(schema_item(relative, std::string(*kind) + " Schema — " + relative, *kind, text, 0.9));
        return;
    }
    if (!is_raw_sql_candidate(relative, entry.name, extension)) return;
    const std::string text = read_text_capped(root, entry.path, kSchemaPreviewChars);
    if (!creates_table(text)) return;
    items.push_back(schema_item(relative, "Raw-SQL Schema — " + relative, "raw-sql", text, 0.8));
}

}  // namespace

void add_schema_file(const fs::path& root, const fs::path& path, std::string_view kind, std::vector<ScanItem>& items) {
    const std::string relative = relative_scan_path(root, path);
    const std::string text = read_text_capped(root, path, kSchemaPreviewChars);
    items.push_back(schema_item(relative, std::string(kind) + " Schema", kind, text, 1.0));
}

void scan_schemas(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                  std::vector<ScanItem>& items, int depth) {
    if (depth > kSchemaMaxDepth) return;
    for (const DirEntry& entry : list_dir_entries(dir)) {
        const std::string relative = relative_scan_path(root, entry.path);
        if (is_skipped_scan_path(relative, ignored, extra)) continue;
        if (entry.is_dir()) {
            scan_schemas(root, entry.path, ignored, extra, items, depth + 1);
        } else {
            examine_schema_file(root, entry, relative, items);
        }
    }
}

}  // namespace kestrune::services::scan
