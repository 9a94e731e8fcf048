#include "platform/fs.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrune::platform {
namespace {

// How much read_file asks the kernel for at a time.
constexpr std::size_t kReadChunk = 64 * 1024;

// Distinguishes concurrent writers of the same target within this process; the pid separates processes.
std::atomic<std::uint64_t> g_temp_counter{0};

core::IoError io_error(int err, std::string_view what, const std::filesystem::path& path) {
    return core::IoError::from_errno(err, fmt::format("{} {}", what, path.string()));
}

// Closes the descriptor on scope exit unless released.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports close's own failure (a deferred write error surfaces here on some filesystems).
    int close_checked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

Result<void> fsync_dir(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(io_error(errno, "cannot open folder", dir));
    // Some filesystems cannot sync a folder; the rename itself has still happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(io_error(errno, "cannot sync folder", dir));
    return {};
}

}  // namespace

bool write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    if (!target.has_filename()) return fail(core::IoError{EISDIR, fmt::format("not a file path: {}", target.string())});
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path temp = dir / fmt::format("{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                                   g_temp_counter.fetch_add(1, std::memory_order_relaxed));
    auto replaced = replace_file_via(temp, target, bytes, mode);
    if (!replaced) return fail(std::move(replaced.error().error));
    return {};
}

std::expected<void, ReplaceFailure> replace_file_via(const std::filesystem::path& temp,
                                                     const std::filesystem::path& target, std::string_view bytes,
                                                     mode_t mode) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    auto failure = [](ReplaceStep step, core::IoError error) {
        return std::unexpected<ReplaceFailure>(ReplaceFailure{step, std::move(error)});
    };

    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return failure(ReplaceStep::WriteTemp, io_error(errno, "cannot create temporary file", temp));

    auto fail_and_remove = [&](ReplaceStep step, int err, std::string_view what) {
        ::unlink(temp.c_str());
        return failure(step, io_error(err, what, target));
    };
    // The umask may have narrowed the mode; set it exactly before any byte is written.
    if (::fchmod(fd.get(), mode) != 0) return fail_and_remove(ReplaceStep::WriteTemp, errno, "cannot set mode of");
    if (!write_all_fd(fd.get(), bytes)) return fail_and_remove(ReplaceStep::WriteTemp, errno, "cannot write");
    if (::fsync(fd.get()) != 0) return fail_and_remove(ReplaceStep::WriteTemp, errno, "cannot sync");
    if (fd.close_checked() != 0) return fail_and_remove(ReplaceStep::WriteTemp, errno, "cannot close");
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail_and_remove(ReplaceStep::Rename, errno, "cannot replace");
    if (auto synced = fsync_dir(dir); !synced) {
        const core::IoError* io = synced.error().io();
        return failure(ReplaceStep::Rename, io ? *io : core::IoError{0, synced.error().to_string()});
    }
    return {};
}

Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return fail(core::IoError{ENOENT, "empty folder path"});
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (part.empty()) continue;
        if (::mkdir(current.c_str(), mode) == 0) {
            // mkdir applies the umask; make the new folder's mode exact (never wider than asked).
            if (::chmod(current.c_str(), mode) != 0) return fail(io_error(errno, "cannot set mode of", current));
            continue;
        }
        int err = errno;
        struct stat st {};
        if (err == EEXIST || err == EACCES || err == EROFS || err == EPERM) {
            if (::stat(current.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) continue;
                return fail(io_error(ENOTDIR, "not a folder:", current));
            }
        }
        return fail(io_error(err, "cannot create folder", current));
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(io_error(errno, "cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(io_error(EISDIR, "cannot read", path));
    // Reads straight into the result: callers may run on threads with small stacks.
    std::string out;
    std::size_t used = 0;
    for (;;) {
        if (out.size() - used < kReadChunk) out.resize(used + kReadChunk);
        ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error(errno, "cannot read", path));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return out;
}

bool is_immutable_file(const std::filesystem::path& path) {
    // Non-blocking and not followed: a fifo or a link put there is neither waited on nor read through.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace kestrune::platform
