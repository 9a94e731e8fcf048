// The per-user manifest file through which hooks and the MCP server find the running program.
//
// Owns the file's location, its record, its exact text form, the strict reader and the atomic
// writer, and the removal at exit. The text form is part of the contract with outside readers:
// members in a fixed order, two-space indentation, `[]` for no projects, no final newline.
// Every function here may be called from any thread; the file itself has no lock, each write goes
// through its own temporary file and a rename, so readers see either the old or the new file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "integrations/adapter_hint.hpp"

namespace kestrune::manifest {

inline constexpr std::string_view kManifestLogTarget = "kestrune_lib::manifest";
inline constexpr std::uint32_t kManifestSchemaVersion = 2;
inline constexpr std::string_view kManifestPathVariable = "KESTRUNE_MANIFEST_PATH";

using integrations::AdapterHint;
using integrations::adapter_hint_from_name;
using integrations::adapter_hint_name;

struct ManifestApp {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    // Written in whole seconds with "Z"; a file read back may carry a finer instant.
    std::chrono::system_clock::time_point started_at{};
};

struct ManifestGateway {
    std::string url;
};

struct ManifestProject {
    std::string id;
    std::string token;  // empty when the project has none
    std::optional<AdapterHint> adapter_hint;
};

struct Manifest {
    std::uint32_t schema_version = kManifestSchemaVersion;
    ManifestApp app;
    ManifestGateway gateway;
    std::vector<ManifestProject> projects;  // ordered by project id
};

// The error of the writer and of the synchronisation; `to_string` is the text callers log.
class ManifestError {
public:
    enum class Kind : std::uint8_t { Io, HomeUnresolved, LockPoisoned };

    static ManifestError io(std::filesystem::path path, std::string error_text);
    static ManifestError home_unresolved();
    static ManifestError lock_poisoned(std::string lock_name);

    Kind kind() const { return kind_; }
    // "io error at {path}: {error}", "home directory unresolvable", "db lock poisoned: {name}".
    std::string to_string() const;

private:
    ManifestError(Kind kind, std::filesystem::path path, std::string text)
        : kind_(kind), path_(std::move(path)), text_(std::move(text)) {}
    Kind kind_;
    std::filesystem::path path_;
    std::string text_;
};

using ManifestResult = std::expected<void, ManifestError>;

// KESTRUNE_MANIFEST_PATH when set and not empty (taken unchanged), else ~/.kestrune/manifest.json;
// none when the variable is unset or empty and the home folder is unknown.
std::optional<std::filesystem::path> manifest_path();

// The exact text form of the record.
std::string manifest_to_json(const Manifest& manifest);

// The reader rules: exactly one JSON value, an object at every level; every listed member
// present (`adapter_hint` may be absent) and none given twice; members not listed are ignored at
// every level, repeated or not, so a file from a newer version with extra members still reads;
// `adapter_hint` absent, null or one of the eight names; numbers within their widths;
// `started_at` any RFC 3339 time, converted to UTC. Error: a serialization error naming the
// member and position.
Result<Manifest> parse_manifest(std::string_view text);

// A failed read of the manifest file: the errno (0 for bytes that are not UTF-8) and the error
// kind's name ("NotFound", "PermissionDenied", "InvalidData", ...).
struct ManifestReadError {
    int errno_value = 0;
    std::string kind;
    bool not_found() const;
};

// The whole file as UTF-8 text; bytes that are not valid UTF-8 are an "InvalidData" failure.
std::expected<std::string, ManifestReadError> read_manifest_text(const std::filesystem::path& path);

// Creates the parent folder chain (0700) and replaces the file atomically (0600).
ManifestResult write_manifest_json(const std::filesystem::path& path, const Manifest& manifest);

// Deletes the file whoever wrote it. Logs INFO "manifest removed" on success, nothing when the file
// is already gone, DEBUG "manifest removal failed (non-fatal)" otherwise. Never fails.
void remove_manifest(const std::filesystem::path& path);

// RFC 3339 UTC text in whole seconds: "2024-05-01T12:34:56Z".
std::string format_started_at(std::chrono::system_clock::time_point instant);

}  // namespace kestrune::manifest
