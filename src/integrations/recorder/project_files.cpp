#include "integrations/recorder/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "util/random.hpp"

namespace kestrune::integrations::recorder {

namespace {

namespace fs = std::filesystem;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

AppError io_error(const fs::path& path, int err) {
    return core::IoError::from_errno(err, path.string());
}

AppError refused(const fs::path& path) {
    return AppError::forbidden(fmt::format("{} is outside the project folder or reached through a link", path.string()));
}

class ConfinedProjectFiles final : public ProjectFiles {
public:
    explicit ConfinedProjectFiles(fs::path root) : root_(std::move(root)) {}

    const fs::path& root() const override { return root_; }

    Result<std::optional<std::string>> read(const fs::path& relative) override {
        auto parts = split(relative);
        if (!parts) return fail(parts.error());
        const fs::path full = root_ / parts->first;
        auto dir = open_parent(parts->second, false, full);
        if (!dir) return fail(dir.error());
        if (!dir->ok()) return std::optional<std::string>{};
        Fd file(::openat(dir->get(), parts->second.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.ok()) {
            if (errno == ENOENT) return std::optional<std::string>{};
            if (errno == ELOOP) return fail(refused(full));
            return fail(io_error(full, errno));
        }
        struct stat st {};
        if (::fstat(file.get(), &st) != 0) return fail(io_error(full, errno));
        if (!S_ISREG(st.st_mode)) return fail(AppError::invalid(fmt::format("{} is not a regular file", full.string())));
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(io_error(full, errno));
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return std::optional<std::string>{std::move(bytes)};
    }

    bool exists(const fs::path& relative) override {
        auto parts = split(relative);
        if (!parts) return false;
        auto dir = open_parent(parts->second, false, root_ / parts->first);
        if (!dir || !dir->ok()) return false;
        struct stat st {};
        return ::fstatat(dir->get(), parts->second.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    Result<void> write(const fs::path& relative, std::string_view bytes) override {
        auto parts = split(relative);
        if (!parts) return fail(parts.error());
        const fs::path full = root_ / parts->first;
        auto dir = open_parent(parts->second, true, full);
        if (!dir) return fail(dir.error());
        const std::string& name = parts->second.back();

        mode_t mode = 0666;
        struct stat existing {};
        if (::fstatat(dir->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(existing.st_mode)) return fail(refused(full));
            mode = existing.st_mode & 07777;
        }
        const auto suffix = util::random::random_hex(8);
        if (!suffix) return fail(AppError::internal("no random bytes for a temporary file name"));
        const std::string temp = "." + name + ".kestrune-tmp-" + *suffix;
        Fd file(::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.ok()) return fail(io_error(full, errno));
        const auto discard = [&](int err) {
            ::unlinkat(dir->get(), temp.c_str(), 0);
            return fail(io_error(full, err));
        };
        // A replaced file keeps its mode whatever the umask made of the temporary file's.
        if (mode != 0666 && ::fchmod(file.get(), mode) != 0) return discard(errno);
        if (!platform::write_all_fd(file.get(), bytes)) return discard(errno);
        if (::fsync(file.get()) != 0) return discard(errno);
        if (::renameat(dir->get(), temp.c_str(), dir->get(), name.c_str()) != 0) return discard(errno);
        ::fsync(dir->get());
        return {};
    }

private:
    // The path below the root (as given relative to it) and its components; refused when it
    // leaves the root lexically.
    Result<std::pair<fs::path, std::vector<std::string>>> split(const fs::path& path) const {
        fs::path relative = path;
        if (path.is_absolute()) {
            relative = path.lexically_relative(root_);
            if (relative.empty() || *relative.begin() == "..") return fail(refused(path));
        }
        std::vector<std::string> parts;
        for (const fs::path& part : relative.lexically_normal()) {
            const std::string text = part.string();
            if (text.empty() || text == ".") continue;
            if (text == ".." || part.is_absolute() || text == "/") return fail(refused(path));
            parts.push_back(text);
        }
        if (parts.empty()) return fail(refused(path));
        return std::pair{relative, std::move(parts)};
    }

    // The folder holding the last component, opened through the components before it without
    // following links. An Fd that is not ok means a folder on the way does not exist (only when
    // `create` is false).
    Result<Fd> open_parent(const std::vector<std::string>& parts, bool create, const fs::path& full) const {
        Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.ok()) return create || errno != ENOENT ? fail(io_error(root_, errno)) : Result<Fd>(Fd());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const char* name = parts[i].c_str();
            Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.ok() && errno == ENOENT && create) {
                if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return fail(io_error(full, errno));
                next = Fd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!next.ok()) {
                if (errno == ENOENT) return Fd();
                if (errno == ELOOP || errno == ENOTDIR) return fail(refused(full));
                return fail(io_error(full, errno));
            }
            dir = std::move(next);
        }
        return dir;
    }

    fs::path root_;
};

}  // namespace

std::unique_ptr<ProjectFiles> project_files_under(std::filesystem::path root) {
    return std::make_unique<ConfinedProjectFiles>(std::move(root));
}

}  // namespace kestrune::integrations::recorder
