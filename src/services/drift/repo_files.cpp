#include "services/drift/repo_files.hpp"

#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/confined_fs.hpp"
#include "platform/unique_fd.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {

namespace fs = std::filesystem;

namespace {

// What one read of a hashed file takes: memory stays flat however large the file is.
constexpr std::size_t kHashChunk = 256 * 1024;

// True when the folder can be listed (opened for reading as a folder).
bool listable(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return false;
    fd.release();
    errno = 0;
    const bool read_ok = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return read_ok;
}

}  // namespace

AppError repo_path_error(const fs::path& root) {
    return AppError::invalid(fmt::format("repo path does not exist or is not a directory: {}", root.string()));
}

RepoFiles::RepoFiles(std::unique_ptr<platform::ConfinedDir> root) : root_(std::move(root)) {}
RepoFiles::RepoFiles(RepoFiles&&) noexcept = default;
RepoFiles& RepoFiles::operator=(RepoFiles&&) noexcept = default;
RepoFiles::~RepoFiles() = default;

Result<RepoFiles> RepoFiles::open(const fs::path& root) {
    std::error_code error;
    const fs::path resolved = fs::canonical(root, error);
    if (error || !listable(resolved)) return fail(repo_path_error(root));
    auto opened = platform::ConfinedDir::open_root(resolved);
    if (!opened) return fail(repo_path_error(root));
    return RepoFiles(std::make_unique<platform::ConfinedDir>(std::move(*opened)));
}

std::optional<std::string> RepoFiles::sha256_hex(std::string_view relative) const {
    const fs::path path(relative);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto parent = root_->open_dir(path.parent_path());
    if (!parent) return std::nullopt;
    // O_NONBLOCK: a fifo planted at the name must not hang the hash; it is refused below.
    platform::UniqueFd fd(::openat(parent->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    util::Sha256 hash;
    std::string chunk(kHashChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    std::string hex = hash.finish_hex();
    if (hex.empty()) return std::nullopt;
    return hex;
}

std::optional<std::string> RepoFiles::read_text(std::string_view relative, std::size_t max_bytes) const {
    // One byte more than allowed shows a file that is too large without reading all of it.
    auto read = root_->read_file_prefix(fs::path(relative), max_bytes + 1);
    if (!read || !*read || (*read)->size() > max_bytes) return std::nullopt;
    if (!util::text::is_valid_utf8(**read)) return std::nullopt;
    return std::move(**read);
}

}  // namespace kestrune::services::drift
