#include "services/drift/manifest_reading.hpp"

#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/confined_fs.hpp"
#include "services/drift/manifest_declarations.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

// The root opened once, links on its own path resolved, so that every manifest below it is
// reached through its descriptor without following any further link.
std::optional<platform::ConfinedDir> open_root(const fs::path& root) {
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    if (error) return std::nullopt;
    auto dir = platform::ConfinedDir::open_root(canonical);
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

// The manifest's text; none when it is missing, a link (on the way or at the name), not a
// regular file, unreadable or not UTF-8.
std::optional<std::string> read_text(const platform::ConfinedDir& root, const std::string& relative) {
    auto bytes = root.read_file_prefix(fs::path(relative), kWholeFile);
    if (!bytes || !*bytes || !util::text::is_valid_utf8(**bytes)) return std::nullopt;
    return std::move(**bytes);
}

}  // namespace

ManifestReading read_manifests(const fs::path& root, const std::vector<std::string>& paths) {
    ManifestReading reading;
    const auto dir = open_root(root);
    if (!dir) return reading;
    for (const std::string& path : paths) {
        const auto text = read_text(*dir, path);
        if (!text) continue;
        auto dependencies = parse_manifest_dependencies(path, *text);
        if (!dependencies) continue;
        if (dependencies->empty() && manifest_declares_dependencies(path, *text)) {
            reading.unreadable.push_back(path);
            continue;
        }
        reading.readable.push_back(DependencyManifest{path, std::move(*dependencies)});
    }
    return reading;
}

void note_unreadable_manifests(DriftReport& report, const std::vector<std::string>& unreadable) {
    for (const std::string& path : unreadable) {
        std::string message =
            fmt::format("{} declares dependencies this version cannot read; dependency checks skipped it", path);
        report.diagnostics.push_back(DriftDiagnostic{"manifests", std::move(message), std::nullopt});
    }
}

}  // namespace kestrune::services::drift
