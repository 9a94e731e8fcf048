#include "integrations/agent_file_issues.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

constexpr std::string_view kDisconnectTarget = "kestrune_lib::integrations::core::disconnect";
constexpr std::string_view kWriteRemedy =
    "Make the file and its folder writable (clear the read-only flag, close the program that has the file open)";

const OsError* os_error_of(const IntegrationError& error) {
    if (const auto* denied = error.get<IntegrationError::PermissionDenied>()) return &denied->source;
    if (const auto* io = error.get<IntegrationError::Io>()) return &io->source;
    return nullptr;
}

}  // namespace

IntegrationError not_strict_json_issue(const StrictJsonError& strictness, const std::filesystem::path& path,
                                       std::string_view agent) {
    return IntegrationError::Io{
        path, OsError::raised(IoKind::InvalidData, fmt::format("{}, so Kestrune left it untouched; fix it and connect {} again",
                                                               strictness.display(), agent))};
}

IntegrationError new_agent_issue(std::string_view file, std::string_view agent, std::string_view problem,
                                 std::string_view remedy) {
    return IntegrationError::NotDisconnected{std::string(file), std::string(agent), std::string(problem),
                                             std::string(remedy)};
}

std::optional<IntegrationError> write_failure_issue(const IntegrationError& error, std::string_view file,
                                                    std::string_view agent) {
    const OsError* source = os_error_of(error);
    if (!source) return std::nullopt;
    const std::string problem =
        source->kind == IoKind::PermissionDenied
            ? fmt::format("or its folder is read-only, open in another program, or closed to Kestrune by its permissions ({})",
                          io_error_text(*source))
            : fmt::format("could not be written ({})", io_error_text(*source));
    return new_agent_issue(file, agent, problem, kWriteRemedy);
}

std::string file_problem_text(const std::filesystem::path& path, const IntegrationError& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory, not a file";
    if (const OsError* source = os_error_of(error)) {
        if (source->kind == IoKind::InvalidData) {
            return "it is not UTF-8 text (a file saved as UTF-16, as Windows PowerShell does, is not)";
        }
        return fmt::format("it could not be read or written ({})", source->display());
    }
    if (error.get<IntegrationError::UnsafePath>()) {
        return "it is a link or leads outside the project, which Kestrune does not follow";
    }
    return error.display();
}

AgentFileSnapshot snapshot_agent_file(const std::filesystem::path& root, const std::filesystem::path& path) {
    AgentFileSnapshot snapshot{root, path, std::nullopt};
    auto text = read_file_inside_root(root, path);
    if (text && *text && util::text::is_valid_utf8(**text)) snapshot.text = std::move(**text);
    return snapshot;
}

IntegrationError restore_after_failed_disconnect(const AgentFileSnapshot& snapshot, bool changed,
                                                 std::string_view file, std::string_view agent, IntegrationError error) {
    if (changed && snapshot.text) {
        if (auto restored = write_file_atomic(snapshot.root, snapshot.path, *snapshot.text); !restored) {
            logging::error(kDisconnectTarget, "disconnect: the recorders were not removed and the config could not be put back",
                           {{"restore", restored.error().display()}, {"error", error.display()}, {"agent", agent}});
            return error;
        }
    }
    if (auto refusal = write_failure_issue(error, file, agent)) return std::move(*refusal);
    return error;
}

}  // namespace kestrune::integrations
