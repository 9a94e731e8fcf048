#include "manifest/manifest.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::manifest {
namespace {

// The names a log reader knows from other platforms' I/O error kinds.
std::string error_kind_name(int err) {
    switch (err) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EISDIR: return "IsADirectory";
        case ENOTDIR: return "NotADirectory";
        case ELOOP: return "FilesystemLoop";
        case ENAMETOOLONG: return "InvalidFilename";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case EINTR: return "Interrupted";
        default: return "Other";
    }
}

using Object = nlohmann::ordered_json;

// One required member of an object; the strict reader has already refused duplicates.
std::expected<const Object*, std::string> member(const Object& object, std::string_view where, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}` in {}", name, where));
    return &*it;
}

template <typename Int>
std::expected<Int, std::string> unsigned_member(const Object& object, std::string_view where, const char* name) {
    auto value = member(object, where, name);
    if (!value) return std::unexpected(value.error());
    const Object& v = **value;
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) {
        return std::unexpected(fmt::format("`{}` in {} must be a non-negative integer", name, where));
    }
    auto number = v.get<std::uint64_t>();
    if (number > std::numeric_limits<Int>::max()) {
        return std::unexpected(fmt::format("`{}` in {} is out of range", name, where));
    }
    return static_cast<Int>(number);
}

std::expected<std::string, std::string> text_member(const Object& object, std::string_view where, const char* name) {
    auto value = member(object, where, name);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(fmt::format("`{}` in {} must be a string", name, where));
    return (*value)->get<std::string>();
}

std::expected<const Object*, std::string> object_member(const Object& object, std::string_view where, const char* name) {
    auto value = member(object, where, name);
    if (!value) return value;
    if (!(*value)->is_object()) return std::unexpected(fmt::format("`{}` in {} must be an object", name, where));
    return value;
}

std::expected<ManifestProject, std::string> read_project(const Object& entry) {
    if (!entry.is_object()) return std::unexpected(std::string("a project entry must be an object"));
    ManifestProject project;
    auto id = text_member(entry, "project", "id");
    if (!id) return std::unexpected(id.error());
    auto token = text_member(entry, "project", "token");
    if (!token) return std::unexpected(token.error());
    project.id = std::move(*id);
    project.token = std::move(*token);
    if (auto hint = entry.find("adapter_hint"); hint != entry.end() && !hint->is_null()) {
        if (!hint->is_string()) return std::unexpected(std::string("`adapter_hint` must be a string or null"));
        project.adapter_hint = adapter_hint_from_name(hint->get_ref<const std::string&>());
        if (!project.adapter_hint) {
            return std::unexpected(fmt::format("unknown adapter_hint `{}`", hint->get_ref<const std::string&>()));
        }
    }
    return project;
}

}  // namespace

ManifestError ManifestError::io(std::filesystem::path path, std::string error_text) {
    return ManifestError(Kind::Io, std::move(path), std::move(error_text));
}
ManifestError ManifestError::serialize(std::string error_text) { return ManifestError(Kind::Serialize, {}, std::move(error_text)); }
ManifestError ManifestError::home_unresolved() { return ManifestError(Kind::HomeUnresolved, {}, {}); }
ManifestError ManifestError::lock_poisoned(std::string lock_name) {
    return ManifestError(Kind::LockPoisoned, {}, std::move(lock_name));
}

std::string ManifestError::to_string() const {
    switch (kind_) {
        case Kind::Io: return fmt::format("io error at {}: {}", path_.string(), text_);
        case Kind::Serialize: return fmt::format("serialize error: {}", text_);
        case Kind::HomeUnresolved: return "home directory unresolvable";
        case Kind::LockPoisoned: return fmt::format("db lock poisoned: {}", text_);
    }
    return text_;
}

bool ManifestReadError::not_found() const { return errno_value == ENOENT; }

std::optional<std::filesystem::path> manifest_path() {
    // Taken unchanged: any text the operating system accepts names the file.
    const char* value = std::getenv(std::string(kManifestPathVariable).c_str());
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
    auto home = platform::profile_dir();
    if (!home) return std::nullopt;
    return *home / ".kestrune" / "manifest.json";
}

std::string format_started_at(std::chrono::system_clock::time_point instant) {
    return util::time::format_rfc3339_seconds(std::chrono::floor<std::chrono::seconds>(instant));
}

std::string manifest_to_json(const Manifest& manifest) {
    util::json::Writer out(util::json::Style::Pretty);
    out.begin_object();
    out.member("schema_version", static_cast<std::uint64_t>(manifest.schema_version));
    out.key("app").begin_object();
    out.member("pid", static_cast<std::uint64_t>(manifest.app.pid));
    out.member("port", static_cast<std::uint64_t>(manifest.app.port));
    out.member("started_at", format_started_at(manifest.app.started_at));
    out.end_object();
    out.key("gateway").begin_object();
    out.member("url", manifest.gateway.url);
    out.end_object();
    out.key("projects").begin_array();
    for (const auto& project : manifest.projects) {
        out.begin_object();
        out.member("id", project.id);
        out.member("token", project.token);
        out.key("adapter_hint");
        if (project.adapter_hint) out.value(adapter_hint_name(*project.adapter_hint));
        else out.null();
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    auto tree = util::json::parse_ordered(text);
    if (!tree) return std::unexpected(tree.error().message);
    const Object& root = *tree;
    if (!root.is_object()) return std::unexpected(std::string("the manifest must be a JSON object"));

    Manifest manifest;
    auto schema_version = unsigned_member<std::uint32_t>(root, "manifest", "schema_version");
    if (!schema_version) return std::unexpected(schema_version.error());
    manifest.schema_version = *schema_version;

    auto app = object_member(root, "manifest", "app");
    if (!app) return std::unexpected(app.error());
    auto pid = unsigned_member<std::uint32_t>(**app, "app", "pid");
    if (!pid) return std::unexpected(pid.error());
    auto port = unsigned_member<std::uint16_t>(**app, "app", "port");
    if (!port) return std::unexpected(port.error());
    auto started_at_text = text_member(**app, "app", "started_at");
    if (!started_at_text) return std::unexpected(started_at_text.error());
    auto started_at = util::time::parse_rfc3339(*started_at_text);
    if (!started_at) return std::unexpected(fmt::format("`started_at` is not an RFC 3339 time: {}", *started_at_text));
    manifest.app = ManifestApp{*pid, *port, *started_at};

    auto gateway = object_member(root, "manifest", "gateway");
    if (!gateway) return std::unexpected(gateway.error());
    auto url = text_member(**gateway, "gateway", "url");
    if (!url) return std::unexpected(url.error());
    manifest.gateway.url = std::move(*url);

    auto projects = member(root, "manifest", "projects");
    if (!projects) return std::unexpected(projects.error());
    if (!(*projects)->is_array()) return std::unexpected(std::string("`projects` must be an array"));
    for (const auto& entry : **projects) {
        auto project = read_project(entry);
        if (!project) return std::unexpected(project.error());
        manifest.projects.push_back(std::move(*project));
    }
    return manifest;
}

std::expected<std::string, ManifestReadError> read_manifest_text(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        const auto* io = bytes.error().io();
        int err = io ? io->errno_value : 0;
        return std::unexpected(ManifestReadError{err, error_kind_name(err)});
    }
    if (!util::text::is_valid_utf8(*bytes)) return std::unexpected(ManifestReadError{0, "InvalidData"});
    return std::move(*bytes);
}

ManifestResult write_manifest_json(const std::filesystem::path& path, const Manifest& manifest) {
    // A root ("/") has nowhere to hold the file; a bare file name lives in the current folder.
    if (!path.has_filename() || path == path.root_path()) {
        return std::unexpected(ManifestError::io(path, "no parent"));
    }
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        if (auto made = platform::create_dirs(parent); !made) {
            return std::unexpected(ManifestError::io(parent, made.error().payload_text()));
        }
    }
    std::string text = manifest_to_json(manifest);
    if (auto written = platform::write_file_atomic(path, text, platform::kSecretFileMode); !written) {
        return std::unexpected(ManifestError::io(path, written.error().payload_text()));
    }
    return {};
}

void remove_manifest(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) {
        logging::info(kManifestLogTarget, "manifest removed", {{"path", path.string()}});
        return;
    }
    int err = errno;
    if (err == ENOENT) return;
    logging::debug(kManifestLogTarget, "manifest removal failed (non-fatal)",
                   {{"path", path.string()}, {"error", std::string(std::strerror(err))}});
}

}  // namespace kestrune::manifest
