// Files reached beneath a folder through directory descriptors, never through a symbolic link.
//
// A `ConfinedDir` holds a folder open. Everything below it is reached from that descriptor, name by
// name, with `openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)` (or, on kernels without it, one
// `O_NOFOLLOW` open per component), so a link planted anywhere on the way is refused instead of
// followed, and a folder swapped for a link after it was checked cannot redirect a write: the check
// and the write use the same descriptors. Relative paths handed in must consist of plain names;
// callers refuse `..`, roots and the like lexically first (a `..` is refused here too).
//
// The root itself is opened the same way from "/": no link anywhere on its path is followed, so a
// folder that was stored (as a canonical path) and later swapped for a link, or moved under one, is
// refused instead of written into.
//
// Writes replace a file through an exclusively created temporary file with an unpredictable name
// in the same folder (O_CREAT | O_EXCL | O_NOFOLLOW), fsync, `renameat` (a conditional replace:
// `renameat2` exchanging the names), then fsync of the folder.
// Nothing here is thread-affine; a `ConfinedDir` may be used from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace kestrune::platform {

struct ConfinedError {
    enum class Kind : std::uint8_t {
        Link,  // a symbolic link stands at `path`
        Io,    // a system call failed with `error` (errno) while reaching or writing `path`
    };
    // Which part of the work failed, for callers whose error texts tell them apart.
    enum class Step : std::uint8_t { Reach, CreateTemp, WriteTemp, Replace };
    Kind kind = Kind::Io;
    Step step = Step::Reach;
    std::filesystem::path path;
    int error = 0;
};

template <typename T>
using Confined = std::expected<T, ConfinedError>;

// How paths below a folder are resolved. `Openat2` falls back to `ComponentWalk` by itself when the
// kernel lacks the call; tests switch to the walk to prove both roads refuse the same links.
enum class ResolveMode : std::uint8_t { Openat2, ComponentWalk };
void set_resolve_mode(ResolveMode mode);

// Gives the name of the next temporary file to try; the default is ".tmp" and six random letters
// and digits. Tests hand in their own to plant something at the name first.
using TempNameSource = std::function<std::string()>;
std::string random_temp_name();

// How the permission bits of a replaced file are chosen.
//
// A file that is to hold a secret gets 0600; the bits it had before are remembered on the file
// itself (an extended attribute), so that once the secret is taken out again the file gets them
// back. Where the file system keeps no extended attributes the file simply stays 0600.
struct ReplaceMode {
    enum class Kind : std::uint8_t {
        Keep,      // the bits of the file replaced; a new file gets `fresh`, else 0666 less the umask
        Exact,     // `fresh`, whatever stood there
        Secret,    // 0600, remembering the replaced file's own bits
        Unsecret,  // the bits remembered by a `Secret` write, else as `Keep`
    };
    Kind kind = Kind::Keep;
    std::optional<mode_t> fresh;

    ReplaceMode() = default;
    ReplaceMode(std::nullopt_t) {}
    ReplaceMode(mode_t bits) : kind(Kind::Exact), fresh(bits) {}
    static ReplaceMode keep(std::optional<mode_t> new_file_bits = std::nullopt) {
        ReplaceMode mode;
        mode.fresh = new_file_bits;
        return mode;
    }
    static ReplaceMode secret() {
        ReplaceMode mode;
        mode.kind = Kind::Secret;
        return mode;
    }
    static ReplaceMode unsecret() {
        ReplaceMode mode;
        mode.kind = Kind::Unsecret;
        return mode;
    }
};

// How many writes (a replace tried, a file made or removed, a folder made or removed) through any
// `ConfinedDir` of this process have ended, successful or not: a reader that keeps what it read
// can tell whether the program may have written since.
std::uint64_t confined_writes();

// For tests that land another writer's write in the narrowest moment a replace has: while the
// guard lives, `step` runs on the constructing thread with the target's path after each replace
// has synced its temporary file and just before it puts it in place.
class BeforePutInPlace {
public:
    using Step = std::function<void(const std::filesystem::path& target)>;
    explicit BeforePutInPlace(Step step);
    ~BeforePutInPlace();
    BeforePutInPlace(const BeforePutInPlace&) = delete;
    BeforePutInPlace& operator=(const BeforePutInPlace&) = delete;

private:
    Step step_;
    const Step* outer_;
};

class ConfinedDir {
public:
    // Opens the root folder itself, from "/" (a relative root: from the working folder) without
    // following a link anywhere on the way: a link in the root's path gives `Link` naming it.
    static Confined<ConfinedDir> open_root(const std::filesystem::path& root);

    enum class Missing : std::uint8_t { Fail, Create };
    // The folder `relative` beneath this one (an empty path opens this folder again). With
    // `Missing::Create`, missing folders are made with `mode` (the umask applies).
    Confined<ConfinedDir> open_dir(const std::filesystem::path& relative, Missing missing = Missing::Fail,
                                   mode_t mode = 0777) const;

    // The entry's own metadata (a link is not followed); none when it does not exist.
    Confined<std::optional<struct stat>> stat_entry(const std::string& name) const;

    // The whole content of the regular file `name`; none when it does not exist. A link gives
    // `Link`, a folder EISDIR, any other kind of entry EINVAL.
    Confined<std::optional<std::string>> read_file(const std::string& name) const;

    // At most `max_bytes` of the regular file at `relative` (plain names; "." and empty components
    // are dropped, ".." and roots refused) beneath this folder; none when it does not exist. A
    // link anywhere on the way gives `Link`; a folder EISDIR, any other kind of entry EINVAL.
    // `opened`, when given, receives the metadata of the file that was read (from its descriptor),
    // so a caller that checked a file by path can tell it is the one read.
    Confined<std::optional<std::string>> read_file_prefix(const std::filesystem::path& relative,
                                                          std::size_t max_bytes,
                                                          struct stat* opened = nullptr) const;

    // Replaces (or creates) the file `name` with `bytes`, its permission bits chosen by `mode`. A
    // link at `name` is refused and left as it is. On failure the target is untouched and the
    // temporary file removed.
    Confined<void> replace_file(const std::string& name, std::string_view bytes, ReplaceMode mode,
                                const TempNameSource& temp_names = random_temp_name) const;

    // `replace_file`, done only while the file still holds `read` (none: while it is missing):
    // false, with nothing changed, when another writer replaced it since the caller read it, so that
    // a read-modify-write never drops their write. Where the file system can exchange two names the
    // check is made on the very file the replace displaced, which goes back at once when it is not
    // the one read: no write can land between a last look and the rename unseen.
    Confined<bool> replace_file_if_unchanged(const std::string& name, std::optional<std::string_view> read,
                                             std::string_view bytes, ReplaceMode mode,
                                             const TempNameSource& temp_names = random_temp_name) const;

    // Creates the file `name` exclusively (EEXIST when anything stands there, a link included),
    // writes and syncs it. A failed write removes the file again.
    Confined<void> create_file(const std::string& name, std::string_view bytes, mode_t mode) const;

    // Deletes the file `name`: false when it did not exist. A folder is refused (EISDIR); a link is
    // removed itself, never what it points to.
    Confined<bool> remove_file(const std::string& name) const;

    // Deletes the folder `name` when it is empty: true when removed, false when it is absent or
    // still holds entries.
    Confined<bool> remove_dir_if_empty(const std::string& name) const;

    // The names of the folder's entries (without "." and ".."), in no particular order.
    Confined<std::vector<std::string>> entry_names() const;

    // The folder as a path, for messages: the root and the names walked from it.
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    ConfinedDir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    // The replace; with `as_read` set, done only while the file holds `*as_read` (none: while it is
    // missing): false leaves the target as it is.
    Confined<bool> replace_file_if(const std::string& name, std::string_view bytes, ReplaceMode mode,
                                   const TempNameSource& temp_names, const std::optional<std::string_view>* as_read) const;
    // Puts the synced temporary file `temp` in place of `name` only while `name` holds `read`.
    Confined<bool> put_in_place_if_as_read(const std::string& temp, const std::string& name,
                                           std::optional<std::string_view> read, std::string_view bytes) const;

    UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace kestrune::platform
