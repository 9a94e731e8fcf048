#include "manifest/manifest.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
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

using util::json::MemberRule;
using util::json::Parser;
using util::json::Presence;
using util::json::RecordRead;

// Every level of the manifest is an object: the array form the record reader also knows is not
// a manifest. Members this version does not list are skipped (checked for syntax only, repeats
// allowed), so a file written by a newer version with extra members still reads.
RecordRead<void> read_object(Parser& parser, const std::string& path, std::string_view record_name,
                             const std::vector<MemberRule>& rules) {
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(util::json::syntax_failure(path, kind.error()));
    if (*kind != util::json::ValueKind::Object) {
        return std::unexpected(util::json::invalid_type(parser, path, fmt::format("struct {}", record_name)));
    }
    return util::json::read_record(parser, path, record_name, rules, util::json::UnknownMembers::Ignore);
}

template <typename Int>
auto unsigned_of_width(std::string_view width) {
    return [width](Parser& parser, const std::string& path) -> RecordRead<Int> {
        auto number = util::json::read_unsigned(parser, path, std::numeric_limits<Int>::max(), width);
        if (!number) return std::unexpected(number.error());
        return static_cast<Int>(*number);
    };
}

RecordRead<std::chrono::system_clock::time_point> read_started_at(Parser& parser, const std::string& path) {
    auto text = util::json::read_text(parser, path);
    if (!text) return std::unexpected(text.error());
    auto instant = util::time::parse_rfc3339(*text);
    if (!instant) {
        return std::unexpected(util::json::shape_failure(
            parser, path, fmt::format("`started_at` is not an RFC 3339 time: {}", *text)));
    }
    return *instant;
}

RecordRead<AdapterHint> read_adapter_hint(Parser& parser, const std::string& path) {
    auto name = util::json::read_text(parser, path);
    if (!name) return std::unexpected(name.error());
    auto hint = adapter_hint_from_name(*name);
    if (!hint) return std::unexpected(util::json::shape_failure(parser, path, fmt::format("unknown adapter_hint `{}`", *name)));
    return *hint;
}

RecordRead<ManifestApp> read_app(Parser& parser, const std::string& path) {
    ManifestApp app;
    const std::vector<MemberRule> rules = {
        util::json::bind_member("pid", Presence::Required, app.pid, unsigned_of_width<std::uint32_t>("u32")),
        util::json::bind_member("port", Presence::Required, app.port, unsigned_of_width<std::uint16_t>("u16")),
        util::json::bind_member("started_at", Presence::Required, app.started_at, read_started_at),
    };
    if (auto read = read_object(parser, path, "ManifestApp", rules); !read) return std::unexpected(read.error());
    return app;
}

RecordRead<ManifestGateway> read_gateway(Parser& parser, const std::string& path) {
    ManifestGateway gateway;
    const std::vector<MemberRule> rules = {
        util::json::bind_member("url", Presence::Required, gateway.url, util::json::read_text),
    };
    if (auto read = read_object(parser, path, "ManifestGateway", rules); !read) return std::unexpected(read.error());
    return gateway;
}

RecordRead<ManifestProject> read_project(Parser& parser, const std::string& path) {
    ManifestProject project;
    const std::vector<MemberRule> rules = {
        util::json::bind_member("id", Presence::Required, project.id, util::json::read_text),
        util::json::bind_member("token", Presence::Required, project.token, util::json::read_text),
        util::json::bind_optional("adapter_hint", project.adapter_hint, read_adapter_hint),
    };
    if (auto read = read_object(parser, path, "ManifestProject", rules); !read) return std::unexpected(read.error());
    return project;
}

RecordRead<std::vector<ManifestProject>> read_projects(Parser& parser, const std::string& path) {
    return util::json::read_list<ManifestProject>(parser, path, read_project);
}

}  // namespace

ManifestError ManifestError::io(std::filesystem::path path, std::string error_text) {
    return ManifestError(Kind::Io, std::move(path), std::move(error_text));
}
ManifestError ManifestError::home_unresolved() { return ManifestError(Kind::HomeUnresolved, {}, {}); }
ManifestError ManifestError::lock_poisoned(std::string lock_name) {
    return ManifestError(Kind::LockPoisoned, {}, std::move(lock_name));
}

std::string ManifestError::to_string() const {
    switch (kind_) {
        case Kind::Io: return fmt::format("io error at {}: {}", path_.string(), text_);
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

Result<Manifest> parse_manifest(std::string_view text) {
    Manifest manifest;
    const std::vector<MemberRule> rules = {
        util::json::bind_member("schema_version", Presence::Required, manifest.schema_version,
                                unsigned_of_width<std::uint32_t>("u32")),
        util::json::bind_member("app", Presence::Required, manifest.app, read_app),
        util::json::bind_member("gateway", Presence::Required, manifest.gateway, read_gateway),
        util::json::bind_member("projects", Presence::Required, manifest.projects, read_projects),
    };
    Parser parser(text);
    if (auto read = read_object(parser, "", "Manifest", rules); !read) return fail(read.error().to_json_error());
    if (auto end = parser.finish(); !end) return fail(util::json::syntax_failure("", end.error()).to_json_error());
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
