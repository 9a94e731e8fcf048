/*
 * Reads, replaces, backs up and removes agents' files below a project root. A path is first cut by
 * text alone into plain names (below_root), then the folder holding the last name is opened from
 * the root (open_place), and the work is done on that name inside that folder. The write_file and
 * write_token_file functions meet in replace_inside, which can skip an unchanged file, refuses a
 * read-only one, and notes each replace as the program's own. Reads go through
 * read_file_inside_root, which answers from the thread's ReadOnce view while one is open. A token
 * must be preceded by prepare_token_write, so that git ignores the file before the token is in it.
 * Backups are tied to their file by name only, through kBackupInfix.
 */
#include "integrations/agent_file_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/own_writes.hpp"
#include "platform/confined_fs.hpp"
#include "util/json/reader.hpp"
#include "util/time.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using platform::ConfinedDir;
using platform::ConfinedError;

// Folders made for a token file hold nothing others should list; other folders follow the umask.
constexpr mode_t kTokenFileMode = 0600;
// Used for folders created on the way to a token file, such as .cursor for .cursor/mcp.json.
constexpr mode_t kTokenDirMode = 0700;
constexpr mode_t kSharedDirMode = 0777;
// A backup may be a copy of a file that held a token, so it is private whatever bits the original
// had.
constexpr mode_t kBackupMode = 0600;

// Matched as exact text relative to the root with forward slashes, so an entry must be spelled the
// way relative_text joins names.
constexpr std::array<std::string_view, 6> kTokenFiles = {
    ".mcp.json", ".cursor/mcp.json", ".codex/config.toml", ".opencode/opencode.json", ".agents/mcp_config.json",
    ".gemini/settings.json",
};

// A path taken below the root: the plain names from the root to it, and the full path for messages.
struct Below {
    // Empty when the path is the root itself. Code that takes the last name must rule that out
    // first.
    std::vector<std::string> names;
    fs::path full;
};

// Lexical only: the path must be the root followed by plain names (and "." components). A
// relative path is taken relative to the root. Nothing on disk is looked at.
std::expected<Below, AgentFileError> below_root(const fs::path& root, const fs::path& path) {
    // An absolute path is kept as given and must then match the root component by component. A
    // relative one matches by construction.
    const fs::path full = path.is_absolute() ? path : root / path;
    auto outside = [&] { return std::unexpected(AgentFileError::outside(full, root)); };
    // Comparing whole components rather than text keeps /px/a out of the root /p. With root /p,
    // the path /p/./a/b yields the names a and b. The empty component that a trailing slash gives
    // the root is skipped.
    auto at = full.begin();
    for (const auto& part : root) {
        if (part.empty() || part == ".") continue;
        while (at != full.end() && *at == ".") ++at;
        if (at == full.end() || *at != part) return outside();
        ++at;
    }
    Below below{{}, full};
    for (; at != full.end(); ++at) {
        const std::string name = at->string();
        if (name.empty() || name == ".") continue;
        // A ".." after the root is refused, not resolved: /p/a/../b is turned down although its
        // text ends inside /p, because a link at a could make it lead elsewhere.
        if (name == ".." || at->has_root_name() || at->has_root_directory()) return outside();
        below.names.push_back(name);
    }
    return below;
}

// A link keeps its own path so the message can name it; other failures are reduced to their errno,
// without the path.
AgentFileError file_error(const ConfinedError& error) {
    if (error.kind == ConfinedError::Kind::Link) return AgentFileError::symlink(error.path);
    return AgentFileError::io_error(OsError::from_errno(error.error));
}

// The step decides which path is blamed. Before the replace step the error names the place where
// the walk stopped and is Io even for a permission failure. In the replace step it names the
// target, and there a permission failure becomes PermissionDenied.
IntegrationError write_error(const ConfinedError& error, const fs::path& target) {
    if (error.kind == ConfinedError::Kind::Link) return IntegrationError::UnsafePath{AgentFileError::symlink(error.path)};
    OsError source = OsError::from_errno(error.error);
    if (error.step != ConfinedError::Step::Replace) return IntegrationError::Io{error.path, std::move(source)};
    if (source.kind == IoKind::PermissionDenied) return IntegrationError::PermissionDenied{target, std::move(source)};
    return IntegrationError::Io{target, std::move(source)};
}

// The folder that holds the last name, opened from the root through descriptors.
struct Place {
    // Held open while the caller works, so that the checks and the change on the name happen in
    // the same folder.
    ConfinedDir folder;
    std::string name;
};

// Needs at least one name, since it takes the last. For the names a, b, c it opens a/b and answers
// c; for a single name the parent path is empty and stands for the root. dir_mode matters only
// when missing folders are created, so callers that pass Missing::Fail give 0.
std::expected<Place, ConfinedError> open_place(const fs::path& root, const Below& below, ConfinedDir::Missing missing,
                                               mode_t dir_mode) {
    auto opened = ConfinedDir::open_root(root);
    if (!opened) return std::unexpected(opened.error());
    fs::path parent;
    for (std::size_t i = 0; i + 1 < below.names.size(); ++i) parent /= below.names[i];
    auto folder = opened->open_dir(parent, missing, dir_mode);
    if (!folder) return std::unexpected(folder.error());
    return Place{std::move(*folder), below.names.back()};
}

// Because "." components are already gone, ./.cursor/mcp.json comes out as .cursor/mcp.json and is
// recognised as a token file.
std::string relative_text(const Below& below) {
    std::string text;
    for (const auto& name : below.names) {
        if (!text.empty()) text += '/';
        text += name;
    }
    return text;
}

// The permission bits the write would give a file that has `st` already.
bool bits_already_fit(const platform::ReplaceMode& mode, const struct stat& st) {
    using Kind = platform::ReplaceMode::Kind;
    // Unsecret answers false because the bits to go back to are not known here, so a write that
    // takes a token out is not skipped even when the bytes are equal. Under Secret, a file at 0640
    // with the right bytes does not fit either, and the write goes on to make it 0600.
    switch (mode.kind) {
        case Kind::Keep: return true;
        case Kind::Exact: return mode.fresh && (st.st_mode & 07777) == *mode.fresh;
        case Kind::Secret: return (st.st_mode & 07777) == kTokenFileMode;
        case Kind::Unsecret: return false;
    }
    return false;
}

// The file already holds exactly `bytes`, with the bits the write would give it.
bool already_written(const Place& place, const std::optional<struct stat>& existing, std::string_view bytes,
                     const platform::ReplaceMode& mode) {
    // The size from the stat is compared first, so a file of another length is ruled out without
    // being read.
    if (!existing || !S_ISREG(existing->st_mode) || static_cast<std::size_t>(existing->st_size) != bytes.size() ||
        !bits_already_fit(mode, *existing)) {
        return false;
    }
    // A read that fails, or finds the file gone, counts as not written; the replace then runs and
    // reports its own error.
    auto current = place.folder.read_file(place.name);
    return current && *current && **current == bytes;
}

// Fresh temporary names in `folder`, each noted as the program's own before the file is made there:
// the watcher may report it before it is renamed into place.
platform::TempNameSource own_temp_names(const fs::path& folder) {
    // The folder is captured by copy, so the returned source does not depend on the argument still
    // being alive.
    return [folder] {
        std::string name = platform::random_temp_name();
        note_own_temporary(folder / name);
        return name;
    };
}

// Whether a write that would leave the file as it is still replaces it.
enum class Unchanged : std::uint8_t { Rewrite, Skip };

// What the file held when the caller read it for a read-modify-write: the replace goes only while
// it still does.
struct AsRead {
    // No bytes means the caller found no file, which differs from having no AsRead at all: that
    // replaces whatever is there. The view is not a copy, so the caller's text must live until the
    // write returns.
    std::optional<std::string_view> bytes;
};

// Answers true when the file was replaced or, under Skip, already fits, and false when it no
// longer held what as_read says. The skip test comes first: if the caller read A and wants B, and
// the file meanwhile became exactly B, the answer is true without a write.
IntegrationResult<bool> replace_inside(const fs::path& root, const Below& below, std::string_view bytes,
                                       platform::ReplaceMode mode, mode_t dir_mode, Unchanged unchanged,
                                       std::optional<AsRead> as_read = std::nullopt) {
    // No names means the path is the root itself, which cannot be replaced as a file.
    if (below.names.empty()) {
        return std::unexpected(IntegrationError::Io{below.full, OsError::raised(IoKind::InvalidInput, "no parent")});
    }
    auto place = open_place(root, below, ConfinedDir::Missing::Create, dir_mode);
    if (!place) return std::unexpected(write_error(place.error(), below.full));
    auto existing = place->folder.stat_entry(place->name);
    if (!existing) return std::unexpected(write_error(existing.error(), below.full));
    if (unchanged == Unchanged::Skip && already_written(*place, *existing, bytes, mode)) return true;
    // A file nobody may write to was made read-only on purpose; replacing it through a rename would
    // quietly undo that.
    if (*existing && S_ISREG((*existing)->st_mode) && ((*existing)->st_mode & kAnyWriteBits) == 0) {
        // The EACCES is supplied by hand because no call has failed: a rename needs write access
        // to the folder, not to the file. A file at 0444 ends here, unless the skip above has
        // already found it to be as wanted.
        return std::unexpected(IntegrationError::PermissionDenied{below.full, OsError::from_errno(EACCES)});
    }
    // A plain replace either succeeds or fails, so true stands for it; only the conditional
    // replace can turn this into false.
    platform::Confined<bool> written = true;
    if (as_read) {
        written = place->folder.replace_file_if_unchanged(place->name, as_read->bytes, bytes, mode,
                                                          own_temp_names(place->folder.path()));
    } else if (auto replaced = place->folder.replace_file(place->name, bytes, mode, own_temp_names(place->folder.path()));
               !replaced) {
        written = std::unexpected(std::move(replaced.error()));
    }
    if (!written) return std::unexpected(write_error(written.error(), below.full));
    // Noted only after a real replace, since a note without a change would announce a write that
    // did not happen.
    if (*written) note_own_write(below.full, bytes);
    return *written;
}

// Dropping "-" and ":" turns YYYY-MM-DDThh:mm:ss into YYYYMMDDThhmmss. The largest unit comes
// first and the widths are fixed, so comparing stamps as text orders them by time, which
// put_back_moved_aside relies on. Stamps count whole seconds.
std::string backup_stamp() {
    std::string stamp = util::time::format_rfc3339_seconds(util::time::Clock::now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    return stamp;
}

// "<name without extension>.json.kestrune-backup-<stamp>", as a file name.
std::string backup_name(const std::string& name) {
    // replace_extension adds the leading dot itself: .mcp.json becomes
    // .mcp.json.kestrune-backup-<stamp>, and settings.jsonc becomes
    // settings.json.kestrune-backup-<stamp>, losing its own extension.
    return fs::path(name).replace_extension("json.kestrune-backup-" + backup_stamp()).string();
}

// Both kinds of backup name spell this text out again where they are built. The three must stay
// equal, or backups are no longer found for putting back or for keeping their .gitignore entry.
constexpr std::string_view kBackupInfix = ".kestrune-backup-";
// The folders whose files Kestrune may move aside: the root (.mcp.json) and the agents' own.
constexpr std::array<std::string_view, 8> kBackupFolders = {
    "", ".claude", ".codex", ".cursor", ".opencode", ".agents", ".gemini", ".github/hooks",
};

// The names of the folder's entries; none when it cannot be listed (or does not exist).
std::vector<std::string> names_in(const fs::path& root, std::string_view folder) {
    auto opened = ConfinedDir::open_root(root);
    if (!opened) return {};
    auto dir = opened->open_dir(fs::path(folder));
    if (!dir) return {};
    auto names = dir->entry_names();
    return names ? std::move(*names) : std::vector<std::string>{};
}

// A write's result for a caller that does not ask whether it replaced the file.
IntegrationResult<void> done(IntegrationResult<bool> written) {
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// The file is classed by its cleaned relative name, not by the path as given, so another spelling
// of a token file's path still gets the private modes.
IntegrationResult<bool> write_confined(const fs::path& root, const fs::path& path, std::string_view bytes,
                                       Unchanged unchanged, std::optional<AsRead> as_read = std::nullopt) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    // A token file this road creates never lands readable by others; one that exists keeps its bits
    // (private while it holds the token, the developer's own otherwise).
    if (is_token_file(relative_text(*below))) {
        return replace_inside(root, *below, bytes, platform::ReplaceMode::keep(kTokenFileMode), kTokenDirMode,
                              unchanged, as_read);
    }
    return replace_inside(root, *below, bytes, platform::ReplaceMode::keep(), kSharedDirMode, unchanged, as_read);
}

}  // namespace

// Looks without changing anything. It succeeds when the path, as far as it exists, has no link and
// only folders before its last name; a missing entry ends the walk with success. The answer
// describes the moment of the call, and the read, write and remove functions open the path again
// themselves.
std::expected<void, AgentFileError> ensure_inside_root(const fs::path& root, const fs::path& path) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(below.error());
    auto opened = ConfinedDir::open_root(root);
    if (!opened) return std::unexpected(file_error(opened.error()));
    // Replaced at each step by the folder just examined, so the next name is looked up inside that
    // folder and not through a path from the top.
    ConfinedDir current = std::move(*opened);
    for (std::size_t i = 0; i < below->names.size(); ++i) {
        const std::string& name = below->names[i];
        auto entry = current.stat_entry(name);
        if (!entry) return std::unexpected(file_error(entry.error()));
        if (!*entry) return {};  // nothing below a missing entry can be a link
        if (S_ISLNK((*entry)->st_mode)) return std::unexpected(AgentFileError::symlink(current.path() / name));
        // The last entry may be a file, a folder or anything else that is not a link; its type is
        // left to the caller.
        if (i + 1 == below->names.size()) return {};
        if (!S_ISDIR((*entry)->st_mode)) return std::unexpected(AgentFileError::io_error(OsError::from_errno(ENOTDIR)));
        auto next = current.open_dir(name);
        if (!next) return std::unexpected(file_error(next.error()));
        current = std::move(*next);
    }
    return {};
}

namespace {

using FileRead = std::expected<std::optional<std::string>, AgentFileError>;

}  // namespace

// What the open view of a thread has read, by root and file, and the count of the program's writes
// it was read at.
struct ReadOnce::Reads {
    std::uint64_t writes = 0;
    // Keyed by the text of the root and of the full path, so a relative path and its absolute form
    // below the same root share an entry. Two spellings that differ by a "." component do not,
    // which costs a second read and nothing else.
    std::map<std::pair<std::string, std::string>, FileRead> files;
};

namespace {

// Does not own the view. It points into the outermost ReadOnce of this thread and is null when
// none is open.
thread_local ReadOnce::Reads* t_reads = nullptr;

// A missing file, or a missing folder on the way to it, is a success without text, so callers can
// tell "nothing there" from "could not be read".
FileRead read_confined_file(const fs::path& root, const Below& below) {
    const auto not_regular = [] {
        return std::unexpected(AgentFileError::io_error(OsError::raised(IoKind::InvalidInput, "not a regular file")));
    };
    if (below.names.empty()) return not_regular();
    auto place = open_place(root, below, ConfinedDir::Missing::Fail, 0);
    if (!place) {
        if (place.error().kind == ConfinedError::Kind::Io && place.error().error == ENOENT) return std::optional<std::string>();
        return std::unexpected(file_error(place.error()));
    }
    // One byte more than the limit is asked for: a file of exactly the limit comes back whole and
    // passes, while a longer one shows itself by that extra byte without being read to its end.
    auto text = place->folder.read_file_prefix(place->name, kMaxAgentFileBytes + 1);
    if (!text) {
        const int err = text.error().error;
        // A folder becomes InvalidInput, but EINVAL becomes NotRegularFile. The difference matters
        // to unreadable_as_it_stands, which counts the second and not the first.
        if (text.error().kind == ConfinedError::Kind::Io && err == EISDIR) return not_regular();
        if (text.error().kind == ConfinedError::Kind::Io && err == EINVAL) {
            return std::unexpected(AgentFileError::io_error(OsError::raised(
                IoKind::NotRegularFile, fmt::format("{} is not a regular file", below.full.string()))));
        }
        return std::unexpected(file_error(text.error()));
    }
    if (*text && (*text)->size() > kMaxAgentFileBytes) {
        return std::unexpected(AgentFileError::io_error(OsError::raised(
            IoKind::TooLarge, fmt::format("{} is larger than the {} bytes ({} MiB) Kestrune reads of an agent's file",
                                          below.full.string(), kMaxAgentFileBytes, kMaxAgentFileBytes >> 20))));
    }
    return std::move(*text);
}

}  // namespace

// Views nest: when one is already open on the thread, the new object owns nothing and shares it.
// With an outer and an inner object, the reads last until the outer one ends.
ReadOnce::ReadOnce() {
    if (t_reads) return;
    own_ = std::make_unique<Reads>(Reads{platform::confined_writes(), {}});
    t_reads = own_.get();
}

// Only the owner closes the view. The pointer is cleared in the body, before the member own_ is
// destroyed, so it does not point at freed reads.
ReadOnce::~ReadOnce() {
    if (own_) t_reads = nullptr;
}

std::expected<std::optional<std::string>, AgentFileError> read_file_inside_root(const fs::path& root,
                                                                               const fs::path& path) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(below.error());
    ReadOnce::Reads* view = t_reads;
    if (!view) return read_confined_file(root, *below);
    // Counted before the read: a write ending while it runs drops it at the next look.
    const std::uint64_t writes = platform::confined_writes();
    // If the view was filled at count 5 and the program has since written, making it 6, everything
    // kept is dropped, whichever file was written. A change made by another program does not move
    // the count, so an open view goes on answering what it read first.
    if (writes != view->writes) {
        view->files.clear();
        view->writes = writes;
    }
    const auto key = std::pair{root.string(), below->full.string()};
    if (auto kept = view->files.find(key); kept != view->files.end()) return kept->second;
    FileRead read = read_confined_file(root, *below);
    // Missing files and errors are kept as well as texts, so a repeated question gets the same
    // answer within the view.
    view->files.emplace(key, read);
    return read;
}

std::optional<OsError> unreadable_as_it_stands(const fs::path& root, const fs::path& path) {
    auto text = read_file_inside_root(root, path);
    if (text || text.error().kind != AgentFileError::Kind::Io) return std::nullopt;
    const OsError& error = text.error().io;
    // A nonzero code is a system error, which may pass. What remains are the two conditions raised
    // by the read itself, a file that is not regular or is too large; these last until the file
    // itself is changed.
    if (error.code != 0 || (error.kind != IoKind::NotRegularFile && error.kind != IoKind::TooLarge)) return std::nullopt;
    return error;
}

// Replaces the file even when it already holds these bytes.
IntegrationResult<void> write_file_atomic(const fs::path& root, const fs::path& path, std::string_view bytes) {
    return done(write_confined(root, path, bytes, Unchanged::Rewrite));
}

// False means the file no longer holds what was read and was left alone, so the caller must read
// again before deciding. An empty read stands for "there was no file".
IntegrationResult<bool> write_file_if_unchanged(const fs::path& root, const fs::path& path,
                                                std::optional<std::string_view> read, std::string_view bytes) {
    return write_confined(root, path, bytes, Unchanged::Rewrite, AsRead{read});
}

IntegrationResult<void> write_file_when_changed(const fs::path& root, const fs::path& path, std::string_view bytes) {
    return done(write_confined(root, path, bytes, Unchanged::Skip));
}

// True also covers a file that already held the wanted bytes, so it does not prove that a write
// took place.
IntegrationResult<bool> write_file_when_changed_if_unchanged(const fs::path& root, const fs::path& path,
                                                             std::optional<std::string_view> read,
                                                             std::string_view bytes) {
    return write_confined(root, path, bytes, Unchanged::Skip, AsRead{read});
}

// The caller's bits decide here: the token file list is not consulted, and missing folders get the
// shared mode.
IntegrationResult<void> write_file_with_bits(const fs::path& root, const fs::path& path, std::string_view bytes,
                                             mode_t bits) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    return done(replace_inside(root, *below, bytes, platform::ReplaceMode(bits), kSharedDirMode, Unchanged::Rewrite));
}

IntegrationResult<bool> write_file_with_bits_if_unchanged(const fs::path& root, const fs::path& path,
                                                          std::optional<std::string_view> read, std::string_view bytes,
                                                          mode_t bits) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    return replace_inside(root, *below, bytes, platform::ReplaceMode(bits), kSharedDirMode, Unchanged::Rewrite,
                          AsRead{read});
}

// Each failure, a missing file, a folder and a link all give no value. The mask drops the file
// type: 0100644 becomes 0644.
std::optional<mode_t> file_bits_inside_root(const fs::path& root, const fs::path& path) {
    auto below = below_root(root, path);
    if (!below || below->names.empty()) return std::nullopt;
    auto place = open_place(root, *below, ConfinedDir::Missing::Fail, 0);
    if (!place) return std::nullopt;
    auto entry = place->folder.stat_entry(place->name);
    if (!entry || !*entry || !S_ISREG((*entry)->st_mode)) return std::nullopt;
    return (*entry)->st_mode & 07777;
}

// Answers whether a file was removed. A missing file or a missing parent folder is false and not
// an error, so removing twice does no harm.
IntegrationResult<bool> remove_file_inside_root(const fs::path& root, const fs::path& path) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    if (below->names.empty()) return std::unexpected(IntegrationError::Io{below->full, OsError::from_errno(EISDIR)});
    auto place = open_place(root, *below, ConfinedDir::Missing::Fail, 0);
    if (!place) {
        if (place.error().kind == ConfinedError::Kind::Io && place.error().error == ENOENT) return false;
        if (place.error().kind == ConfinedError::Kind::Link) {
            return std::unexpected(IntegrationError::UnsafePath{file_error(place.error())});
        }
        return std::unexpected(IntegrationError::Io{below->full, OsError::from_errno(place.error().error)});
    }
    // A link the user put there is theirs: deleting it would undo their setup, so it is refused.
    auto entry = place->folder.stat_entry(place->name);
    if (!entry) return std::unexpected(IntegrationError::Io{below->full, OsError::from_errno(entry.error().error)});
    if (*entry && S_ISLNK((*entry)->st_mode)) {
        return std::unexpected(IntegrationError::UnsafePath{AgentFileError::symlink(below->full)});
    }
    auto removed = place->folder.remove_file(place->name);
    if (!removed) return std::unexpected(IntegrationError::Io{below->full, OsError::from_errno(removed.error().error)});
    // No bytes in the note stands for a removal. It is left out when there was nothing to remove.
    if (*removed) note_own_write(below->full, std::nullopt);
    return *removed;
}

// Compares the text as given; a caller whose path may contain "." components has to clean it
// first, as write_confined does.
bool is_token_file(std::string_view relative) {
    return std::find(kTokenFiles.begin(), kTokenFiles.end(), relative) != kTokenFiles.end();
}

// The order matters: a tracked file is refused before .gitignore is touched, so a refusal leaves
// no trace. When the token is being taken out, neither step is needed and the answer is false.
// Otherwise it tells whether .gitignore was changed.
IntegrationResult<bool> prepare_token_write(const fs::path& root, std::string_view relative, std::string_view agent,
                                            TokenContent content) {
    auto below = below_root(root, fs::path(relative));
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    if (content == TokenContent::Removed) return false;
    if (auto refused = refuse_tracked_token_file(root, relative, agent); !refused) {
        return std::unexpected(refused.error());
    }
    auto ignored = add_gitignore_entry(root, relative_text(*below));
    if (!ignored) return std::unexpected(ignored.error());
    return *ignored == GitignoreOutcome::Written;
}

namespace {

IntegrationResult<bool> replace_token_file(const fs::path& root, std::string_view relative, std::string_view bytes,
                                           TokenContent content, std::optional<AsRead> as_read) {
    auto below = below_root(root, fs::path(relative));
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    // Private while it holds the token; once the token is out, the bits the file had before.
    const auto mode = content == TokenContent::Holds ? platform::ReplaceMode::secret() : platform::ReplaceMode::unsecret();
    // Skip takes effect only while the token stays in, when bytes and 0600 bits both match; under
    // unsecret the file is rewritten each time so its bits can go back.
    return replace_inside(root, *below, bytes, mode, kTokenDirMode, Unchanged::Skip, as_read);
}

}  // namespace

// Does not look at git tracking or .gitignore. A caller that puts a token in has to run
// prepare_token_write first, as write_token_file does.
IntegrationResult<bool> write_token_file_if_unchanged(const fs::path& root, std::string_view relative,
                                                      std::optional<std::string_view> read, std::string_view bytes,
                                                      TokenContent content) {
    return replace_token_file(root, relative, bytes, content, AsRead{read});
}

// The answer is whether .gitignore changed, not whether the token file did. If the token write
// fails, the new .gitignore entry stays.
IntegrationResult<bool> write_token_file(const fs::path& root, std::string_view relative, std::string_view bytes,
                                         std::string_view agent, TokenContent content) {
    auto gitignore_changed = prepare_token_write(root, relative, agent, content);
    if (!gitignore_changed) return gitignore_changed;
    // Without an AsRead the write cannot answer false, so only the error needs looking at.
    if (auto written = replace_token_file(root, relative, bytes, content, std::nullopt); !written) {
        return std::unexpected(written.error());
    }
    return *gitignore_changed;
}

// Gives the caller a JSON value to edit: the parsed file, or an empty object when it is missing or
// was malformed and has been copied. A file that parses is returned whatever its type, so a
// top-level array comes back as an array and the caller must check.
IntegrationResult<nlohmann::json> back_up_malformed_json(const fs::path& root, const fs::path& path,
                                                         std::vector<std::string>& warnings) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    auto text = read_file_inside_root(root, path);
    if (!text) {
        if (text.error().kind == AgentFileError::Kind::Io) {
            return std::unexpected(IntegrationError::Io{below->full, text.error().io});
        }
        return std::unexpected(IntegrationError::UnsafePath{text.error()});
    }
    if (!*text) return nlohmann::json::object();
    // A repeated key is not malformed here: {"a":1,"a":2} reads as a = 2 and makes no backup.
    auto parsed = util::json::parse(**text, util::json::ReadOptions{.last_duplicate_wins = true});
    if (parsed) return std::move(*parsed);

    // The backup is a new 0600 file, ignored by git before it exists; the original stays in place
    // until the caller's write replaces it, so a failure in between loses nothing.
    if (auto ignored = add_gitignore_entry(root, kBackupIgnoreEntry); !ignored) return std::unexpected(ignored.error());
    auto place = open_place(root, *below, ConfinedDir::Missing::Fail, 0);
    if (!place) return std::unexpected(write_error(place.error(), below->full));
    const std::string name = backup_name(place->name);
    const fs::path backup = place->folder.path() / name;
    // The copy is written from the text that failed to parse, not read again, so it holds exactly
    // what was judged malformed.
    if (auto created = place->folder.create_file(name, **text, kBackupMode); !created) {
        return std::unexpected(IntegrationError::Io{backup, OsError::from_errno(created.error().error)});
    }
    warnings.push_back(fmt::format("{} was malformed; backed up to {}", below->full.string(), backup.string()));
    return nlohmann::json::object();
}

// Finds the newest backup of the file, writes it over the file only while that still holds `read`,
// then deletes the backup and answers its path. No path means nothing was put back: no folder, no
// backup, an unreadable backup, or a file that has changed since.
IntegrationResult<std::optional<fs::path>> put_back_moved_aside(const fs::path& root, const fs::path& path,
                                                                std::optional<std::string_view> read) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    if (below->names.empty()) return std::optional<fs::path>();
    auto place = open_place(root, *below, ConfinedDir::Missing::Fail, 0);
    if (!place) {
        if (place.error().kind == ConfinedError::Kind::Io && place.error().error == ENOENT) return std::optional<fs::path>();
        return std::unexpected(write_error(place.error(), below->full));
    }
    auto names = place->folder.entry_names();
    if (!names) return std::unexpected(IntegrationError::Io{place->folder.path(), OsError::from_errno(names.error().error)});
    // Both spellings a copy of `name` was given: its whole name, or (JSON) its stem with ".json".
    const std::string stem = fs::path(place->name).replace_extension("json").string();
    // The comparison starts at the infix, so with two spellings in one folder the stamp decides
    // and not the name before it. For a file ending in .json both prefixes are the same text.
    std::optional<std::string> newest;
    for (const std::string& name : *names) {
        const bool copy = name.starts_with(place->name + std::string(kBackupInfix)) ||
                          name.starts_with(stem + std::string(kBackupInfix));
        // The stamps sort as times do.
        if (copy && (!newest || name.substr(name.find(kBackupInfix)) > newest->substr(newest->find(kBackupInfix)))) {
            newest = name;
        }
    }
    if (!newest) return std::optional<fs::path>();
    auto text = place->folder.read_file(*newest);
    if (!text || !*text) return std::optional<fs::path>();
    // The backup is 0600 whatever the original was, so the bits of the restored file come from the
    // replace mode and not from the backup.
    const bool token = is_token_file(relative_text(*below));
    auto written = place->folder.replace_file_if_unchanged(
        place->name, read, **text, token ? platform::ReplaceMode::unsecret() : platform::ReplaceMode::keep(),
        own_temp_names(place->folder.path()));
    if (!written) return std::unexpected(write_error(written.error(), below->full));
    if (!*written) return std::optional<fs::path>();
    note_own_write(below->full, **text);
    const fs::path backup = place->folder.path() / *newest;
    // Deleted only after its text is in place. If the deletion fails, the error names the backup,
    // but the file has already been restored.
    if (auto removed = place->folder.remove_file(*newest); !removed) {
        return std::unexpected(IntegrationError::Io{backup, OsError::from_errno(removed.error().error)});
    }
    note_own_write(below->full.parent_path() / *newest, std::nullopt);
    return std::optional<fs::path>(backup);
}

// One backup left in any listed folder keeps the entry, because without it git would show that
// backup. Folders are listed without their subfolders, so a new place for backups has to be added
// to kBackupFolders. True means .gitignore was changed.
IntegrationResult<bool> forget_backup_entry_when_unused(const fs::path& root) {
    if (!gitignore_has_managed_entry(root, kBackupIgnoreEntry)) return false;
    for (std::string_view folder : kBackupFolders) {
        for (const std::string& name : names_in(root, folder)) {
            if (name.find(kBackupInfix) != std::string::npos) return false;
        }
    }
    auto removed = remove_gitignore_entry(root, kBackupIgnoreEntry);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return *removed == GitignoreOutcome::Written;
}

void remove_empty_parent_inside_root(const fs::path& root, const fs::path& path) {
    auto below = below_root(root, path);
    // A file directly in the root has one name and its parent is the root, which must stay.
    if (!below || below->names.size() < 2) return;
    // The parent is treated as the entry to act on: .github/hooks/x.json becomes .github/hooks, so
    // hooks is removed from inside .github. Only this one level goes; .github stays even if it is
    // now empty.
    Below parent{below->names, below->full.parent_path()};
    parent.names.pop_back();
    auto place = open_place(root, parent, ConfinedDir::Missing::Fail, 0);
    if (!place) return;
    (void)place->folder.remove_dir_if_empty(place->name);
    release_program_folder_if_unused(root);
}

// A missing, unreadable or malformed note, or one without a "files" object, reads as an empty
// note, so callers can use "files" without checking. The version passed in goes only into that
// empty note; a stored note keeps its own and is not compared.
nlohmann::json read_files_note(const fs::path& root, const fs::path& path, std::int64_t version) {
    nlohmann::json empty{{"files", nlohmann::json::object()}, {"version", version}};
    auto text = read_file_inside_root(root, path);
    if (!text || !*text) return empty;
    auto value = util::json::parse(**text);
    if (!value || !value->is_object() || !value->contains("files") || !(*value)["files"].is_object()) return empty;
    return std::move(*value);
}

void release_program_folder_if_unused(const fs::path& root) {
    auto project = ConfinedDir::open_root(root);
    if (!project) return;
    const fs::path folder_path = fs::path(kProgramFolderGitignore).parent_path();
    auto folder = project->open_dir(folder_path);
    if (!folder) return;
    const std::string ignore_name = fs::path(kProgramFolderGitignore).filename().string();
    auto names = folder->entry_names();
    // The list must be exactly this one name; any other entry means the folder is still in use.
    if (!names || *names != std::vector<std::string>{ignore_name}) return;
    // Only the program's own ignore file, as the program wrote it: the folder holds nothing else.
    auto text = folder->read_file(ignore_name);
    // Compared byte for byte, so an ignore file that someone has edited is kept, and the folder
    // with it.
    if (!text || !*text || **text != kProgramFolderGitignoreText) return;
    if (auto removed = folder->remove_file(ignore_name); !removed || !*removed) return;
    note_own_write(root / kProgramFolderGitignore, std::nullopt);
    (void)project->remove_dir_if_empty(folder_path.string());
}

// Copies the text the caller passes and does not read the file, which stays as it is. The ignore
// entry comes before the copy, so git does not see the backup even briefly. The answer is the path
// of the copy.
IntegrationResult<fs::path> back_up_file_as_is(const fs::path& root, const fs::path& path, std::string_view text) {
    auto below = below_root(root, path);
    if (!below) return std::unexpected(IntegrationError::UnsafePath{below.error()});
    if (auto ignored = add_gitignore_entry(root, kBackupIgnoreEntry); !ignored) return std::unexpected(ignored.error());
    auto place = open_place(root, *below, ConfinedDir::Missing::Fail, 0);
    if (!place) return std::unexpected(write_error(place.error(), below->full));
    // The whole name is kept, unlike in backup_name: config.toml becomes
    // config.toml.kestrune-backup-<stamp>. put_back_moved_aside looks for both forms.
    const std::string name = place->name + ".kestrune-backup-" + backup_stamp();
    const fs::path backup = place->folder.path() / name;
    if (auto created = place->folder.create_file(name, text, kBackupMode); !created) {
        return std::unexpected(IntegrationError::Io{below->full, OsError::from_errno(created.error().error)});
    }
    return backup;
}

}  // namespace kestrune::integrations
