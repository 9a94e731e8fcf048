#include "platform/confined_fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <limits>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/fs.hpp"
#include "util/random.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

// Attempts at finding a free temporary name before giving up; each clash costs one open.
constexpr int kTempNameAttempts = 65536;
constexpr std::size_t kTempRandomChars = 6;
constexpr std::size_t kReadChunk = 64 * 1024;
// openat2 answers EAGAIN when a concurrent rename raced its beneath-check; it asks for a retry.
constexpr int kOpenat2Retries = 8;
constexpr mode_t kSecretBits = 0600;
constexpr mode_t kPermissionBits = 07777;
// Where a file that was made private for a secret keeps the bits it had before (octal text).
constexpr const char* kBitsBeforeSecret = "user.kestrune.mode-before-secret";

std::atomic<ResolveMode> g_mode{ResolveMode::Openat2};
thread_local const BeforePutInPlace::Step* t_before_put_in_place = nullptr;
std::atomic<std::uint64_t> g_writes{0};

// Counts a write once it has ended, whichever way it ends: a reader that looks at the count after
// the write began and before it ended sees the count move again afterwards.
struct WriteEnded {
    WriteEnded() = default;
    WriteEnded(const WriteEnded&) = delete;
    WriteEnded& operator=(const WriteEnded&) = delete;
    ~WriteEnded() { g_writes.fetch_add(1); }
};

ConfinedError link_at(fs::path path) { return ConfinedError{ConfinedError::Kind::Link, ConfinedError::Step::Reach, std::move(path), ELOOP}; }
ConfinedError io_at(ConfinedError::Step step, fs::path path, int err) {
    return ConfinedError{ConfinedError::Kind::Io, step, std::move(path), err};
}

bool is_plain_name(const std::string& name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos; }

// The plain names of a relative path; `.` and empty components dropped. None for `..` or a root.
std::optional<std::vector<std::string>> plain_names(const fs::path& relative) {
    if (relative.has_root_path()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& part : relative) {
        std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") return std::nullopt;
        names.push_back(std::move(name));
    }
    return names;
}

long openat2_call(int dirfd, const char* relative, int flags, mode_t mode,
                  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = resolve;
    long fd = -1;
    for (int attempt = 0; attempt < kOpenat2Retries; ++attempt) {
        fd = ::syscall(SYS_openat2, dirfd, relative, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    return fd;
}

// One step of the walk: a single plain name opened without following a link at it.
int open_one(int dirfd, const std::string& name, int flags, mode_t mode) {
    return ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Opens `names` beneath `dirfd`: the folders on the way with O_DIRECTORY, the last with `flags`.
// `resolve` holds the openat2 rules; the walk refuses links the same way. Returns the descriptor or
// -1 with errno set.
int open_beneath(int dirfd, const std::vector<std::string>& names, int flags, mode_t mode,
                 std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) {
    if (names.empty()) return ::openat(dirfd, ".", flags | O_CLOEXEC, mode);
    if (g_mode.load(std::memory_order_relaxed) == ResolveMode::Openat2) {
        std::string joined;
        for (const auto& name : names) {
            if (!joined.empty()) joined += '/';
            joined += name;
        }
        const long fd = openat2_call(dirfd, joined.c_str(), flags | O_CLOEXEC, mode, resolve);
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        // Kernels before 5.6 (or a filter that hides the call): walk from now on.
        g_mode.store(ResolveMode::ComponentWalk, std::memory_order_relaxed);
    }
    UniqueFd current;
    int at = dirfd;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(open_one(at, names[i], O_RDONLY | O_DIRECTORY, 0));
        if (!next) return -1;
        current = std::move(next);
        at = current.get();
    }
    return open_one(at, names.back(), flags, mode);
}

// After a refused open, the first component that is a link, for the error to name it. None when
// no link is found (the refusal had another cause, or the link was removed meanwhile).
std::optional<fs::path> find_link(int dirfd, const fs::path& base, const std::vector<std::string>& names) {
    UniqueFd current;
    int at = dirfd;
    fs::path walked = base;
    for (std::size_t i = 0; i < names.size(); ++i) {
        walked /= names[i];
        struct stat st {};
        if (::fstatat(at, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) return walked;
        if (i + 1 == names.size() || !S_ISDIR(st.st_mode)) return std::nullopt;
        UniqueFd next(open_one(at, names[i], O_RDONLY | O_DIRECTORY, 0));
        if (!next) return std::nullopt;
        current = std::move(next);
        at = current.get();
    }
    return std::nullopt;
}

// The error of a failed open beneath `dir`: a link on the way is named as such.
ConfinedError open_failure(int err, int dirfd, const fs::path& base, const std::vector<std::string>& names,
                           ConfinedError::Step step) {
    if (err == ELOOP || err == ENOTDIR || err == EXDEV) {
        if (auto link = find_link(dirfd, base, names)) return link_at(std::move(*link));
        if (err == ELOOP) {
            fs::path full = base;
            for (const auto& name : names) full /= name;
            return link_at(std::move(full));
        }
    }
    fs::path full = base;
    for (const auto& name : names) full /= name;
    return io_at(step, std::move(full), err);
}

// The bits a `Secret` write remembered on the file `name`; none when it carries none (or cannot be
// opened to look).
std::optional<mode_t> remembered_bits(int dirfd, const std::string& name) {
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char text[16] = {};
    const ssize_t size = ::fgetxattr(fd.get(), kBitsBeforeSecret, text, sizeof text - 1);
    if (size <= 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long bits = std::strtoul(text, &end, 8);
    if (end == text || *end != '\0' || bits > kPermissionBits) return std::nullopt;
    return static_cast<mode_t>(bits);
}

struct ChosenBits {
    std::optional<mode_t> bits;      // none: 0666 less the umask
    std::optional<mode_t> remember;  // kept on the new file for a later `Unsecret`
};

ChosenBits choose_bits(const ReplaceMode& mode, int dirfd, const std::string& name,
                       const std::optional<struct stat>& existing) {
    const bool regular = existing && S_ISREG(existing->st_mode);
    std::optional<mode_t> own;
    if (regular) own = existing->st_mode & kPermissionBits;
    switch (mode.kind) {
        case ReplaceMode::Kind::Keep: return {own ? own : mode.fresh, std::nullopt};
        case ReplaceMode::Kind::Exact: return {mode.fresh, std::nullopt};
        case ReplaceMode::Kind::Secret: {
            // A file that already holds a secret keeps remembering what it had before the first,
            // unless its bits were changed since (a `chmod` of the developer's): those are theirs.
            std::optional<mode_t> before = regular && own == kSecretBits ? remembered_bits(dirfd, name) : std::nullopt;
            return {kSecretBits, before ? before : own};
        }
        case ReplaceMode::Kind::Unsecret: {
            if (!regular) return {mode.fresh, std::nullopt};
            const std::optional<mode_t> before = remembered_bits(dirfd, name);
            return {before ? before : own, std::nullopt};
        }
    }
    return {own, std::nullopt};
}

Confined<void> sync_dir(int dirfd, const fs::path& path) {
    // Some file systems cannot sync a folder; the rename itself has still happened.
    if (::fsync(dirfd) != 0 && errno != EINVAL) return std::unexpected(io_at(ConfinedError::Step::Replace, path, errno));
    return {};
}

std::string octal_text(mode_t bits) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + (bits & 7)));
        bits >>= 3;
    } while (bits != 0);
    return text;
}

// Reads the regular file at `names` beneath `dirfd`, at most `max_bytes`; none when it does not exist.
Confined<std::optional<std::string>> read_beneath(int dirfd, const fs::path& base, const std::vector<std::string>& names,
                                                  std::size_t max_bytes, struct stat* opened = nullptr) {
    fs::path full = base;
    for (const auto& name : names) full /= name;
    // O_NONBLOCK: a fifo planted at the name must not hang the reader; it is refused below.
    // O_NOATIME: the program reads a repository's files to learn what they hold, and a file's
    // first read since its change (or in a day) would stamp its inode with the access time. A
    // first pass over 100,000 files so rewrote 100,000 inodes, which the journal and then the inode
    // tables wrote out at moments of their own, every sync of the disk waiting behind them. The
    // flag is allowed only on the reader's own files; another user's file is read as before.
    UniqueFd fd(open_beneath(dirfd, names, O_RDONLY | O_NONBLOCK | O_NOATIME, 0));
    if (!fd && errno == EPERM) fd = UniqueFd(open_beneath(dirfd, names, O_RDONLY | O_NONBLOCK, 0));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(open_failure(errno, dirfd, base, names, ConfinedError::Step::Reach));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_at(ConfinedError::Step::Reach, full, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(io_at(ConfinedError::Step::Reach, full, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_at(ConfinedError::Step::Reach, full, EINVAL));
    if (opened != nullptr) *opened = st;

    // Sized from the file's length (one byte more, to see it grew), so that a small file keeps no
    // read chunk of spare capacity; a file that grows meanwhile is read on in chunks.
    std::string out;
    const auto known = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    out.resize(known < max_bytes ? known + 1 : max_bytes);
    std::size_t used = 0;
    while (used < max_bytes) {
        if (used == out.size()) out.resize(std::min(used + std::max(kReadChunk, used), max_bytes));
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_at(ConfinedError::Step::Reach, full, errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    if (out.capacity() - used >= kReadChunk) out.shrink_to_fit();
    return std::optional<std::string>(std::move(out));
}

}  // namespace

void set_resolve_mode(ResolveMode mode) { g_mode.store(mode, std::memory_order_relaxed); }

std::string random_temp_name() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    // Rejection sampling keeps every character equally likely (256 is not a multiple of 62).
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    while (name.size() < 4 + kTempRandomChars) {
        auto bytes = util::random::random_bytes(kTempRandomChars);
        if (!bytes) break;
        for (unsigned char byte : *bytes) {
            if (byte < kLimit && name.size() < 4 + kTempRandomChars) name += kAlphabet[byte % kAlphabet.size()];
        }
    }
    // Without the system's generator the name is still tried exclusively; it is only guessable.
    while (name.size() < 4 + kTempRandomChars) name += 'x';
    return name;
}

Confined<ConfinedDir> ConfinedDir::open_root(const fs::path& root) {
    const fs::path normal = root.lexically_normal();
    const fs::path start = normal.is_absolute() ? fs::path("/") : fs::path(".");
    std::vector<std::string> names;
    for (const auto& part : normal.relative_path()) {
        std::string name = part.string();
        if (!name.empty() && name != ".") names.push_back(std::move(name));
    }
    UniqueFd base(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::unexpected(io_at(ConfinedError::Step::Reach, root, errno));
    if (names.empty()) return ConfinedDir(std::move(base), root);
    // A ".." left at the start of a relative root climbs above the working folder; it is no link,
    // so only links are refused here, not climbing.
    UniqueFd fd(open_beneath(base.get(), names, O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
            if (auto link = find_link(base.get(), normal.is_absolute() ? start : fs::path(), names)) {
                return std::unexpected(link_at(std::move(*link)));
            }
        }
        if (err == ELOOP) return std::unexpected(link_at(root));
        return std::unexpected(io_at(ConfinedError::Step::Reach, root, err));
    }
    return ConfinedDir(std::move(fd), root);
}

Confined<ConfinedDir> ConfinedDir::open_dir(const fs::path& relative, Missing missing, mode_t mode) const {
    auto names = plain_names(relative);
    if (!names) return std::unexpected(io_at(ConfinedError::Step::Reach, path_ / relative, EINVAL));
    fs::path target = path_;
    for (const auto& name : *names) target /= name;

    UniqueFd fd(open_beneath(fd_.get(), *names, O_RDONLY | O_DIRECTORY, 0));
    if (fd) return ConfinedDir(std::move(fd), std::move(target));
    if (errno != ENOENT || missing == Missing::Fail) {
        return std::unexpected(open_failure(errno, fd_.get(), path_, *names, ConfinedError::Step::Reach));
    }

    // Create what is missing one folder at a time, each step from the descriptor of the last.
    const WriteEnded counted;
    UniqueFd current;
    int at = fd_.get();
    fs::path walked = path_;
    for (const auto& name : *names) {
        walked /= name;
        if (::mkdirat(at, name.c_str(), mode) != 0 && errno != EEXIST) {
            return std::unexpected(io_at(ConfinedError::Step::Reach, walked, errno));
        }
        UniqueFd next(open_beneath(at, {name}, O_RDONLY | O_DIRECTORY, 0));
        if (!next) return std::unexpected(open_failure(errno, at, walked.parent_path(), {name}, ConfinedError::Step::Reach));
        current = std::move(next);
        at = current.get();
    }
    return ConfinedDir(std::move(current), std::move(target));
}

Confined<std::optional<struct stat>> ConfinedDir::stat_entry(const std::string& name) const {
    if (!is_plain_name(name)) return std::unexpected(io_at(ConfinedError::Step::Reach, path_ / name, EINVAL));
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
    if (errno == ENOENT) return std::optional<struct stat>();
    return std::unexpected(io_at(ConfinedError::Step::Reach, path_ / name, errno));
}

Confined<std::optional<std::string>> ConfinedDir::read_file(const std::string& name) const {
    if (!is_plain_name(name)) return std::unexpected(io_at(ConfinedError::Step::Reach, path_ / name, EINVAL));
    return read_beneath(fd_.get(), path_, {name}, std::numeric_limits<std::size_t>::max());
}

Confined<std::optional<std::string>> ConfinedDir::read_file_prefix(const fs::path& relative,
                                                                   std::size_t max_bytes, struct stat* opened) const {
    const auto names = plain_names(relative);
    if (!names || names->empty()) return std::unexpected(io_at(ConfinedError::Step::Reach, path_ / relative, EINVAL));
    return read_beneath(fd_.get(), path_, *names, max_bytes, opened);
}

Confined<void> ConfinedDir::replace_file(const std::string& name, std::string_view bytes, ReplaceMode mode,
                                         const TempNameSource& temp_names) const {
    auto replaced = replace_file_if(name, bytes, mode, temp_names, nullptr);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return {};
}

BeforePutInPlace::BeforePutInPlace(Step step)
    : step_(std::move(step)), outer_(t_before_put_in_place) {
    t_before_put_in_place = &step_;
}

BeforePutInPlace::~BeforePutInPlace() { t_before_put_in_place = outer_; }

namespace {

void run_before_put_in_place(const fs::path& target) {
    const BeforePutInPlace::Step* step = t_before_put_in_place;
    if (!step) return;
    // A step that writes through here itself is not held up again.
    t_before_put_in_place = nullptr;
    (*step)(target);
    t_before_put_in_place = step;
}

}  // namespace

Confined<bool> ConfinedDir::replace_file_if_unchanged(const std::string& name, std::optional<std::string_view> read,
                                                      std::string_view bytes, ReplaceMode mode,
                                                      const TempNameSource& temp_names) const {
    return replace_file_if(name, bytes, mode, temp_names, &read);
}

Confined<bool> ConfinedDir::replace_file_if(const std::string& name, std::string_view bytes, ReplaceMode mode,
                                            const TempNameSource& temp_names,
                                            const std::optional<std::string_view>* as_read) const {
    using Step = ConfinedError::Step;
    const WriteEnded counted;
    const fs::path target = path_ / name;
    if (!is_plain_name(name)) return std::unexpected(io_at(Step::Reach, target, EINVAL));

    // A link at the target is refused before anything is created; the check is repeated just
    // before the rename, which replaces a link swapped in meanwhile instead of writing through it.
    auto existing = stat_entry(name);
    if (!existing) return std::unexpected(existing.error());
    if (*existing && S_ISLNK((*existing)->st_mode)) return std::unexpected(link_at(target));
    const ChosenBits chosen = choose_bits(mode, fd_.get(), name, *existing);
    const std::optional<mode_t> exact = chosen.bits;

    UniqueFd temp_fd;
    std::string temp;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        temp = temp_names();
        if (!is_plain_name(temp)) return std::unexpected(io_at(Step::CreateTemp, path_, EINVAL));
        temp_fd = UniqueFd(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    exact.value_or(0666)));
        if (temp_fd || errno != EEXIST) break;
    }
    if (!temp_fd) return std::unexpected(io_at(Step::CreateTemp, path_, errno));

    auto fail_removing = [&](Step step, const fs::path& at, int err) {
        ::unlinkat(fd_.get(), temp.c_str(), 0);
        return std::unexpected(io_at(step, at, err));
    };
    // The umask may have narrowed the mode; make it exact before any byte is written.
    if (exact && ::fchmod(temp_fd.get(), *exact) != 0) return fail_removing(Step::WriteTemp, path_ / temp, errno);
    // A file someone else owns stays theirs: the rename would otherwise hand it to this process.
    // Only a privileged process may give a file away, so elsewhere the replacement stays ours.
    if (*existing && S_ISREG((*existing)->st_mode) &&
        ((*existing)->st_uid != ::geteuid() || (*existing)->st_gid != ::getegid()) &&
        ::fchown(temp_fd.get(), (*existing)->st_uid, (*existing)->st_gid) != 0 && errno != EPERM) {
        return fail_removing(Step::WriteTemp, path_ / temp, errno);
    }
    if (chosen.remember) {
        // Best effort: without extended attributes the file stays private after the secret leaves.
        const std::string text = octal_text(*chosen.remember);
        (void)::fsetxattr(temp_fd.get(), kBitsBeforeSecret, text.data(), text.size(), 0);
    }
    if (!write_all_fd(temp_fd.get(), bytes)) return fail_removing(Step::WriteTemp, path_ / temp, errno);
    if (::fsync(temp_fd.get()) != 0) return fail_removing(Step::WriteTemp, path_ / temp, errno);
    if (temp_fd.close_checked() != 0) return fail_removing(Step::WriteTemp, path_ / temp, errno);

    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            ::unlinkat(fd_.get(), temp.c_str(), 0);
            return std::unexpected(link_at(target));
        }
    } else if (errno != ENOENT) {
        return fail_removing(Step::Reach, target, errno);
    }
    Confined<bool> placed = true;
    if (as_read) {
        placed = put_in_place_if_as_read(temp, name, *as_read, bytes);
    } else {
        run_before_put_in_place(target);
        if (::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) {
            return fail_removing(Step::Replace, target, errno);
        }
    }
    if (!placed || !*placed) return placed;
    auto synced = sync_dir(fd_.get(), path_);
    if (!synced) return std::unexpected(std::move(synced.error()));
    return true;
}

// A look at the file and then a rename leaves a moment in which another writer's replace lands
// unseen and is then overwritten. Exchanging the two names instead puts the new file in place and
// keeps whatever it displaced, so the check is made on exactly the file that was replaced; when
// that is not the file read, it goes back at once. A file system that cannot exchange names
// (EINVAL) gets only the look just before the rename.
Confined<bool> ConfinedDir::put_in_place_if_as_read(const std::string& temp, const std::string& name,
                                                    std::optional<std::string_view> read, std::string_view bytes) const {
    using Step = ConfinedError::Step;
    const int dir = fd_.get();
    const fs::path target = path_ / name;
    auto fail_removing = [&](int err) {
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(io_at(Step::Replace, target, err));
    };
    auto not_as_read = [&] {
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    };
    const auto holds = [&](const std::string& entry, std::optional<std::string_view> expected) {
        auto current = read_file(entry);
        if (!current) return false;
        if (!*current || !expected) return !*current && !expected;
        return **current == *expected;
    };

    if (!read) {
        // Created only where nothing stands: a file made meanwhile is never replaced.
        run_before_put_in_place(target);
        if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) return not_as_read();
        if (errno != EINVAL) return fail_removing(errno);
        if (!holds(name, std::nullopt)) return not_as_read();
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail_removing(errno);
        return true;
    }
    // The look first: another writer's file that stands already never stands aside, even for the
    // moment an exchange and its undoing take, in which that writer could read this one's.
    if (!holds(name, read)) return not_as_read();
    run_before_put_in_place(target);
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return not_as_read();  // removed since it was read
        if (errno != EINVAL) return fail_removing(errno);
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail_removing(errno);
        return true;
    }
    // `temp` now names the file this replace displaced.
    if (holds(temp, read)) {
        ::unlinkat(dir, temp.c_str(), 0);
        return true;
    }
    // Another writer's file, written since the read: it goes back in place over this one.
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
        // What comes back is this replace's own file, unless the other writer wrote again onto it
        // in that moment: their newest write is then the one that stays.
        if (holds(temp, bytes)) return not_as_read();
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return std::unexpected(io_at(Step::Replace, target, errno));
        return false;
    }
    // This replace's file was removed or moved meanwhile: theirs goes back where nothing stands, or
    // gives way to a file written since, which is newer.
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return false;
    if (errno == EEXIST) return not_as_read();
    return std::unexpected(io_at(Step::Replace, target, errno));
}

Confined<void> ConfinedDir::create_file(const std::string& name, std::string_view bytes, mode_t mode) const {
    const WriteEnded counted;
    using Step = ConfinedError::Step;
    const fs::path target = path_ / name;
    if (!is_plain_name(name)) return std::unexpected(io_at(Step::Reach, target, EINVAL));
    UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(io_at(Step::CreateTemp, target, errno));
    auto fail_removing = [&](int err) {
        ::unlinkat(fd_.get(), name.c_str(), 0);
        return std::unexpected(io_at(Step::WriteTemp, target, err));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail_removing(errno);
    if (!write_all_fd(fd.get(), bytes)) return fail_removing(errno);
    if (::fsync(fd.get()) != 0) return fail_removing(errno);
    if (fd.close_checked() != 0) return fail_removing(errno);
    return sync_dir(fd_.get(), path_);
}

Confined<bool> ConfinedDir::remove_file(const std::string& name) const {
    const WriteEnded counted;
    const fs::path target = path_ / name;
    if (!is_plain_name(name)) return std::unexpected(io_at(ConfinedError::Step::Replace, target, EINVAL));
    if (::unlinkat(fd_.get(), name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(io_at(ConfinedError::Step::Replace, target, errno));
}

Confined<std::vector<std::string>> ConfinedDir::entry_names() const {
    // The listing reads through its own descriptor, so this folder's stays usable (and unmoved).
    UniqueFd listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return std::unexpected(io_at(ConfinedError::Step::Reach, path_, errno));
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return std::unexpected(io_at(ConfinedError::Step::Reach, path_, errno));
    (void)listing.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(io_at(ConfinedError::Step::Reach, path_, err));
    return names;
}

Confined<bool> ConfinedDir::remove_dir_if_empty(const std::string& name) const {
    const WriteEnded counted;
    const fs::path target = path_ / name;
    if (!is_plain_name(name)) return std::unexpected(io_at(ConfinedError::Step::Replace, target, EINVAL));
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
    return std::unexpected(io_at(ConfinedError::Step::Replace, target, errno));
}

std::uint64_t confined_writes() { return g_writes.load(); }

}  // namespace kestrune::platform
