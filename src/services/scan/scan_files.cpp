#include "services/scan/scan_files.hpp"

#include <array>
#include <system_error>

#include "platform/confined_fs.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<LanguageMarker, 30> kLanguageMarkers{{
    {"Cargo.toml", "Rust"},
    {"pyproject.toml", "Python"},
    {"requirements.txt", "Python"},
    {"requirements-dev.txt", "Python"},
    {"setup.py", "Python"},
    {"setup.cfg", "Python"},
    {"Pipfile", "Python"},
    {"environment.yml", "Python"},
    {"go.mod", "Go"},
    {"build.gradle", "Java/Kotlin"},
    {"build.gradle.kts", "Kotlin"},
    {"settings.gradle", "Java/Kotlin"},
    {"settings.gradle.kts", "Kotlin"},
    {"Gemfile", "Ruby"},
    {"composer.json", "PHP"},
    {"pom.xml", "Java"},
    {"mix.exs", "Elixir"},
    {"pubspec.yaml", "Dart"},
    {"CMakeLists.txt", "C/C++"},
    {"meson.build", "C/C++"},
    {"conanfile.txt", "C/C++"},
    {"conanfile.py", "C/C++"},
    {"vcpkg.json", "C/C++"},
    {"WORKSPACE", "Bazel"},
    {"WORKSPACE.bazel", "Bazel"},
    {"MODULE.bazel", "Bazel"},
    {"main.tf", "Terraform"},
    {"terraform.tf", "Terraform"},
    {"Pulumi.yaml", "Pulumi"},
    {"Chart.yaml", "Helm"},
}};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first `limit` characters of valid UTF-8 text, and whether the text held that many.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < limit) {
        pos += util::text::decode_at(text, pos).length;
        ++count;
    }
    return {text.substr(0, pos), count == limit};
}

// The bytes before the first invalid sequence; a sequence cut by the end of the read counts as
// invalid too, which the caller treats like any other early end.
std::string_view valid_prefix(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto decoded = util::text::decode_at(bytes, pos);
        if (!decoded.valid) break;
        pos += decoded.length;
    }
    return bytes.substr(0, pos);
}

}  // namespace

std::vector<DirEntry> list_dir_entries(const fs::path& dir) {
    std::vector<DirEntry> entries;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        // These read the kind the listing gave (d_type) and stat only where it gave none.
        std::error_code kind_error;
        if (it->is_symlink(kind_error) || kind_error) continue;
        fs::file_type type = fs::file_type::unknown;
        if (it->is_directory(kind_error)) type = fs::file_type::directory;
        else if (!kind_error && it->is_regular_file(kind_error)) type = fs::file_type::regular;
        else if (!kind_error) type = it->symlink_status(kind_error).type();
        if (kind_error) continue;
        std::string name = it->path().filename().string();
        if (!util::text::is_valid_utf8(name)) continue;
        entries.push_back({std::move(name), it->path(), type});
    }
    return entries;
}

std::optional<fs::file_type> own_file_type(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found) return std::nullopt;
    return status.type();
}

bool is_plain_dir(const fs::path& path) { return own_file_type(path) == fs::file_type::directory; }

namespace {

// `path` below `root`, component by component; none when it is not under the root.
std::optional<fs::path> path_below(const fs::path& root, const fs::path& path) {
    auto root_it = root.begin();
    auto path_it = path.begin();
    for (; root_it != root.end() && path_it != path.end() && *root_it == *path_it; ++root_it, ++path_it) {
    }
    // A root written with a trailing separator ends in an empty component.
    const bool under_root = root_it == root.end() || (std::next(root_it) == root.end() && root_it->empty());
    if (!under_root) return std::nullopt;
    fs::path relative;
    for (; path_it != path.end(); ++path_it) relative /= *path_it;
    return relative;
}

}  // namespace

std::string relative_scan_path(const fs::path& root, const fs::path& path) {
    const auto below = path_below(root, path);
    std::string text = util::text::to_utf8_lossy((below ? *below : path).generic_string());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string read_text_capped(const fs::path& root, const fs::path& path, std::size_t limit) {
    // The components as they are on disk: a '\\' inside a name must not turn into a folder step.
    const auto relative = path_below(root, path);
    if (!relative || relative->empty()) return {};
    // Links inside the project are refused; those on the way to the root itself are the user's
    // own layout (a linked home or projects folder) and are resolved first.
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) return {};
    const auto dir = platform::ConfinedDir::open_root(canonical_root);
    if (!dir) return {};
    const auto bytes = dir->read_file_prefix(*relative, 4 * limit);
    if (!bytes || !*bytes) return {};
    const std::string_view read = **bytes;
    const std::string_view valid = valid_prefix(read);
    const auto [text, full] = first_chars(valid, limit);
    if (valid.size() < read.size() && !full) return {};
    return std::string(text);
}

std::vector<fs::path> resolve_relative_ci(const fs::path& dir, std::span<const std::string> components,
                                          WantedKind wanted) {
    std::vector<fs::path> found;
    if (components.empty()) return found;
    for (const DirEntry& entry : list_dir_entries(dir)) {
        if (!equals_ascii_ci(entry.name, components.front())) continue;
        const bool is_dir = entry.is_dir();
        if (components.size() > 1) {
            if (!is_dir) continue;
            auto below = resolve_relative_ci(entry.path, components.subspan(1), wanted);
            found.insert(found.end(), below.begin(), below.end());
        } else if (wanted == WantedKind::Folders ? is_dir : !is_dir) {
            found.push_back(entry.path);
        }
    }
    return found;
}

std::optional<std::string_view> language_of_marker(std::string_view file_name) {
    for (const auto& marker : kLanguageMarkers) {
        if (equals_ascii_ci(marker.file_name, file_name)) return marker.language;
    }
    return std::nullopt;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> file_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace kestrune::services::scan
