#include "context_engine/topology/walk.hpp"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <sys/stat.h>

#include "context_engine/topology/source_walk.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "logging/log.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/scan/scan_paths.hpp"

namespace kestrune::context_engine::topology {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kestrune_lib::context_engine::topology::walk";
// The run's errors name this many oversized files, then count the rest.
constexpr std::size_t kMaxNamedLargeFiles = 20;

std::string system_text(int err) { return core::IoError::from_errno(err).to_string(); }

// The repository folder as stored: it must be an absolute path to a real folder (a relative one
// is never resolved against the program's working folder), and is then made canonical.
Result<fs::path> canonical_repo_root(const std::string& stored) {
    const auto missing = [&] {
        return fail(AppError::other("topology derive: repo_connection path missing or not a directory: " + stored));
    };
    if (stored.empty() || stored.front() != '/') return missing();
    struct stat st {};
    if (::lstat(stored.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return missing();
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(stored.c_str(), nullptr), &std::free);
    if (!real) {
        return fail(AppError::other(fmt::format("topology derive: cannot canonicalize repo_path {}: {}", stored, system_text(errno))));
    }
    return fs::path(real.get());
}

Result<void> walk_repository(const std::string& stored, const std::string& project_id, WalkOutput& out) {
    auto root = canonical_repo_root(stored);
    if (!root) return fail(root.error());
    std::set<std::string> checkouts;
    services::scan::collect_vendored_checkouts(*root, *root, checkouts, 0);
    const auto skipped = services::monitor::skipped_dir_names(checkouts);
    auto walked = walk_source_files(*root, skipped);
    if (!walked) {
        return fail(AppError::other(
            fmt::format("topology derive: cannot read repo root {}: {}", root->native(), system_text(walked.error()))));
    }
    if (walked->skipped_escape + walked->skipped_read_error > 0) {
        logging::warn(kTarget,
                      fmt::format("topology derive: skipped {} escape-attempt and {} unreadable files",
                                  walked->skipped_escape, walked->skipped_read_error),
                      {{"project_id", project_id},
                       {"skipped_escape", walked->skipped_escape},
                       {"skipped_read_error", walked->skipped_read_error},
                       {"unreadable_dirs", walked->unreadable_dirs.size()}});
    }
    // Named in the run's errors, so the developer sees why a file has no topology; a file that grew
    // past the limit loses what an earlier pass found in it.
    for (std::size_t i = 0; i < walked->skipped_too_large.size(); ++i) {
        if (i == kMaxNamedLargeFiles) {
            out.errors.push_back(fmt::format("walk: {} more files over the {}-byte limit not read",
                                             walked->skipped_too_large.size() - i, kMaxSourceFileBytes));
            break;
        }
        const auto& [path, bytes] = walked->skipped_too_large[i];
        out.errors.push_back(fmt::format("walk: {} not read: {} bytes, over the {}-byte limit for source files", path,
                                         bytes, kMaxSourceFileBytes));
    }
    if (!walked->skipped_too_large.empty()) {
        logging::info(kTarget, "topology derive: source files over the size limit were not read",
                      {{"project_id", project_id},
                       {"files", walked->skipped_too_large.size()},
                       {"limit_bytes", kMaxSourceFileBytes}});
    }
    out.files = std::move(walked->files);
    out.unreadable_dirs = std::move(walked->unreadable_dirs);
    out.unreadable_files = std::move(walked->unreadable_files);
    out.repo_present = true;
    return {};
}

// One reader over the files it accepts. A reader that throws costs only its own output: readers
// are written not to, and a throw is reported as the pass's error text, not allowed to end it.
std::optional<Extraction> run_reader(const TopologyExtractor& reader, const SourceFiles& accepted, ExtractionPass& pass) {
    try {
        return reader.extract_shared(accepted, pass);
    } catch (...) {
        return std::nullopt;
    }
}

void run_readers(const ExtractorRegistry& registry, const std::string& project_id, WalkOutput& out) {
    ExtractionPass pass;
    pass.files.reserve(out.files.size());
    for (const auto& file : out.files) pass.files.push_back(&file);
    RegexGiveUpTally give_ups;
    for (const auto& reader : registry) {
        SourceFiles accepted;
        for (const SourceFile* file : pass.files) {
            if (reader->accepts(file->path)) accepted.push_back(file);
        }
        const std::string name(reader->name());
        auto extraction = run_reader(*reader, accepted, pass);
        if (!extraction) {
            out.errors.push_back(name + ": panicked during extract");
            continue;
        }
        for (const auto& warning : extraction->warnings) out.errors.push_back(name + ": " + warning.message);
        extraction->warnings.clear();
        out.outputs.push_back(ExtractorOutput{name, std::move(*extraction)});
    }
    if (give_ups.files() > 0) {
        logging::warn(kTarget,
                      fmt::format("topology derive: {} files partly unread (a pattern search gave up)", give_ups.files()),
                      {{"project_id", project_id}, {"files", give_ups.files()}});
    }
}

}  // namespace

Result<WalkOutput> walk_and_extract(const ExtractorRegistry& registry, const std::optional<std::string>& repo_path,
                                    const std::string& project_id) {
    WalkOutput out;
    if (repo_path) {
        if (auto walked = walk_repository(*repo_path, project_id, out); !walked) return fail(walked.error());
    }
    run_readers(registry, project_id, out);
    return out;
}

}  // namespace kestrune::context_engine::topology
