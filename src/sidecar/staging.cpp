/*
 * Keeps a current copy of the server executable in the binaries folder and searches the known
 * folders for one to launch. Staging compares size and write time, checks that the source may be
 * run, copies it under a temporary name and renames that over the old copy. The search is
 * separate: it lists paths from the roots it is given and takes the first that exists, without
 * checking whether it can be run.
 */
#include "sidecar/staging.hpp"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/program_path.hpp"

namespace kestrune::sidecar {

namespace {

// Readable by everyone, like the program beside it.
constexpr mode_t kBinariesFolderMode = 0755;

struct TargetTriple {
    std::string_view name;
    bool windows;
};
constexpr TargetTriple kTargetTriples[] = {
    {"x86_64-pc-windows-msvc", true},  {"x86_64-unknown-linux-gnu", false}, {"aarch64-unknown-linux-gnu", false},
    {"x86_64-apple-darwin", false},    {"aarch64-apple-darwin", false},
};

// Follows symbolic links, so size and time are those of the file pointed to. Any failure of stat,
// a denied folder as well as a missing file, reads as absent.
std::optional<struct stat> metadata(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// Nanoseconds matter only within the same second: 10 s + 5 ns is later than 9 s + 900 ns. Equal
// times are not later, so a copy of the same size and time counts as current.
bool written_later(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

core::IoError io_error(const std::error_code& error, const std::string& context) {
    return core::IoError::from_errno(error.value(), context);
}

}  // namespace

Result<bool> stage_sidecar_binary() {
    auto exe = platform::current_exe();
    if (!exe) return fail(std::move(exe.error()));
    if (!exe->has_parent_path()) return false;
    return stage_sidecar_binary_in(exe->parent_path());
}

Result<bool> stage_sidecar_binary_in(const std::filesystem::path& program_dir) {
    const auto source = program_dir / kSidecarBaseName;
    const auto folder = program_dir / kBinariesFolder;
    const auto target = folder / kSidecarBaseName;
    const auto from = metadata(source);
    if (!from) return false;
    const auto to = metadata(target);
    // A missing copy, a different size or a newer source each lead on to the copy; a staged file
    // that is newer and of equal size is kept.
    if (to && from->st_size == to->st_size && !written_later(*from, *to)) return false;
    // A file the launch would refuse to run never takes the place of one it runs.
    if (auto runnable = platform::check_runnable_file(source); !runnable) return fail(std::move(runnable.error()));

    if (auto made = platform::create_dirs(folder, kBinariesFolderMode); !made) return fail(std::move(made.error()));
    // Renamed into place: a staged copy that is running cannot be written over ("text file busy"),
    // but it can be replaced.
    const auto temp = folder / fmt::format(".{}.{}.tmp", kSidecarBaseName, ::getpid());
    std::error_code error;
    // Clears a leftover of an earlier process that had the same PID. Its absence is no error, and
    // copy_file sets the error code anew.
    std::filesystem::remove(temp, error);
    if (!std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, error) || error) {
        std::filesystem::remove(temp, error);
        return fail(io_error(error, fmt::format("copy {} to {}", source.string(), temp.string())));
    }
    // Both names are in one folder and so on one file system, where a rename swaps the name in one
    // step: a launch finds the old file or the new one, not a partial copy. A process running the
    // old file keeps it.
    std::filesystem::rename(temp, target, error);
    if (error) {
        // Built before the cleanup, because remove writes its own outcome into the same error
        // code.
        const auto rename_error = io_error(error, fmt::format("rename {} to {}", temp.string(), target.string()));
        std::filesystem::remove(temp, error);
        return fail(rename_error);
    }
    return true;
}

SidecarSearchRoots sidecar_search_roots() {
    SidecarSearchRoots roots;
    if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) roots.program_dir = exe->parent_path();
    return roots;
}

// Order decides which file wins. With only program_dir known there are 7 paths, 2 plain and 5 with
// a triple; with both roots there are 9, and with neither the list is empty.
std::vector<std::filesystem::path> sidecar_candidates(const SidecarSearchRoots& roots) {
    std::vector<std::filesystem::path> candidates;
    const std::string base(kSidecarBaseName);
    if (roots.program_dir) {
        candidates.push_back(*roots.program_dir / base);
        candidates.push_back(*roots.program_dir / kBinariesFolder / base);
    }
    if (roots.resource_dir) {
        candidates.push_back(*roots.resource_dir / base);
        candidates.push_back(*roots.resource_dir / kBinariesFolder / base);
    }
    if (roots.program_dir) {
        // The triples are not narrowed to the running platform. The Windows one gives
        // "kestrune-mcp-server-x86_64-pc-windows-msvc.exe"; the others get no extension.
        for (const auto& triple : kTargetTriples) {
            const std::string name = triple.windows ? fmt::format("{}-{}.exe", base, triple.name)
                                                    : fmt::format("{}-{}", base, triple.name);
            candidates.push_back(*roots.program_dir / kBinariesFolder / name);
        }
    }
    return candidates;
}

std::expected<std::filesystem::path, std::vector<std::filesystem::path>> locate_sidecar_binary(
    const SidecarSearchRoots& roots) {
    auto candidates = sidecar_candidates(roots);
    for (const auto& candidate : candidates) {
        if (metadata(candidate)) return candidate;
    }
    return std::unexpected(std::move(candidates));
}

}  // namespace kestrune::sidecar
