// Every read and write of a file in a user's project: confined to the project root, never through a
// symbolic link, and atomic.
//
// A path is taken below the root lexically first (a `..`, a root or another prefix is "outside"
// before any file-system call); then the folders on the way are opened one below the other through
// directory descriptors that refuse links (platform/confined_fs.hpp), and the same descriptors
// carry the read or the write. A link planted at the target, at a folder on the way or at a
// temporary name is refused (or, at a temporary name, passed over), and nothing outside the root
// changes. The root itself may be reached through a link: it is what the caller chose.
//
// Writes go through an exclusively created temporary file with an unpredictable name in the
// target's folder, fsync, then rename. A file that replaces another keeps its permission bits; a
// new one gets 0666 less the umask. The files that hold a project's MCP token are always 0600.
// The developer's files are not rewritten when a write would leave them exactly as they are (bytes
// and bits): a start that changes nothing leaves them, and their times, alone, and puts no
// temporary file beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

template <typename T>
using IntegrationResult = std::expected<T, IntegrationError>;

// Nothing, or why `path` (absolute below `root`, or relative to it) is refused: outside the root,
// a link on the way or at the path itself, or a failed look. A path whose folders do not exist yet
// is inside. Writes nothing.
std::expected<void, AgentFileError> ensure_inside_root(const std::filesystem::path& root,
                                                       const std::filesystem::path& path);

// A file without any of these bits was made read-only on purpose: Kestrune does not replace it.
inline constexpr mode_t kAnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The most bytes of a file in a project that Kestrune reads, and so rewrites, for an agent: agents'
// files are small, and reading one whole at any size would hold the request and its memory.
inline constexpr std::size_t kMaxAgentFileBytes = 4 * 1024 * 1024;

// The text of a regular file inside the root; none when it does not exist. A folder gives an input
// error "not a regular file"; anything else that is not a regular file (a fifo, a socket) the
// NotRegularFile error "<path> is not a regular file"; a file over `kMaxAgentFileBytes` the
// TooLarge error naming the limit, after reading no more than one byte past it.
std::expected<std::optional<std::string>, AgentFileError> read_file_inside_root(const std::filesystem::path& root,
                                                                               const std::filesystem::path& path);

// A road's checks read the same agent files many times over before the road changes any. While a
// `ReadOnce` is open on the calling thread, `read_file_inside_root` reads each file once and answers
// the same file's later reads with what it found (its text, its absence or its error), until a
// write through any confined folder of the program ends (platform::confined_writes), which drops
// everything read. An agent's or the developer's write meanwhile is read at the next road, as a
// write landing just after the checks is. A view opened inside another shares the outer one's
// reads. Open one only over steps that read: a read-modify-write reads afresh.
class ReadOnce {
public:
    ReadOnce();
    ~ReadOnce();
    ReadOnce(const ReadOnce&) = delete;
    ReadOnce& operator=(const ReadOnce&) = delete;

    struct Reads;

private:
    std::unique_ptr<Reads> own_;  // none inside an outer view
};

// Why the file at `path` inside the root is one Kestrune will not read as it stands (not a regular
// file, or over `kMaxAgentFileBytes`): the error `read_file_inside_root` gives, which names the
// file. None when it reads, is missing, or fails for another reason. An operation that edits
// several files asks this of each before it changes any, so that it is never left half done.
std::optional<OsError> unreadable_as_it_stands(const std::filesystem::path& root, const std::filesystem::path& path);

// Replaces (or creates) a file inside the root with `bytes`, creating missing folders. Failures:
// UnsafePath (outside, a link), Io at the folder, temporary file or target, PermissionDenied when
// the final rename is refused. On failure the target is as it was and no temporary file is left.
// Writes that put a project's MCP token into a file go through `write_token_file` instead.
IntegrationResult<void> write_file_atomic(const std::filesystem::path& root, const std::filesystem::path& path,
                                          std::string_view bytes);

// `write_file_atomic` for the end of a read-modify-write: done only while the file still holds
// `read`, what the caller read (none: it was missing), checked on the very file the write displaces
// (platform/confined_fs.hpp). False, with nothing changed, when another writer (an agent adding a
// permission to its settings) replaced the file since, however late: the caller reads it again and
// redoes its edit, so that their write is never lost.
IntegrationResult<bool> write_file_if_unchanged(const std::filesystem::path& root, const std::filesystem::path& path,
                                                std::optional<std::string_view> read, std::string_view bytes);

// `write_file_atomic`, left out when the file already holds exactly `bytes`: for the files shared
// with the developer.
IntegrationResult<void> write_file_when_changed(const std::filesystem::path& root, const std::filesystem::path& path,
                                                std::string_view bytes);
// `write_file_when_changed`, done only while the file still holds `read`, as
// `write_file_if_unchanged`: true also when the file already holds exactly `bytes`.
IntegrationResult<bool> write_file_when_changed_if_unchanged(const std::filesystem::path& root,
                                                             const std::filesystem::path& path,
                                                             std::optional<std::string_view> read,
                                                             std::string_view bytes);

// `write_file_atomic` with the file's permission bits set to exactly `bits`, whatever stood there:
// for putting a file back as it was, or for a copy that must stay private.
IntegrationResult<void> write_file_with_bits(const std::filesystem::path& root, const std::filesystem::path& path,
                                             std::string_view bytes, mode_t bits);
// `write_file_with_bits`, done only while the file still holds `read`, as `write_file_if_unchanged`.
IntegrationResult<bool> write_file_with_bits_if_unchanged(const std::filesystem::path& root,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::string_view> read, std::string_view bytes,
                                                          mode_t bits);

// The permission bits of the regular file at `path` inside the root; none when it is missing, is
// not a regular file or cannot be looked at.
std::optional<mode_t> file_bits_inside_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Deletes a file inside the root: false when it did not exist. A link there is refused, not removed.
IntegrationResult<bool> remove_file_inside_root(const std::filesystem::path& root, const std::filesystem::path& path);

// True for the files that hold a project's MCP token (relative to the root, "/" separators):
// ".mcp.json", ".cursor/mcp.json", ".codex/config.toml", ".opencode/opencode.json",
// ".agents/mcp_config.json", ".gemini/settings.json".
bool is_token_file(std::string_view relative);

// Whether the bytes written carry the token or take it out (a disconnect removing the entry).
enum class TokenContent : std::uint8_t { Holds, Removed };

// Writes a token file (mode 0600, folders made 0700). When the bytes hold the token: refused with
// TokenFileTracked while git tracks the file, and the file's managed .gitignore entry is added
// before the write; a failure to add it refuses the write. A file that already holds exactly the
// bytes, with the bits the write would give it, is not rewritten. Result: whether .gitignore
// changed. Never logs the bytes.
IntegrationResult<bool> write_token_file(const std::filesystem::path& root, std::string_view relative,
                                         std::string_view bytes, std::string_view agent, TokenContent content);

// `write_token_file` in two steps, for the end of a read-modify-write: first the checks and the
// .gitignore entry (which ask git: slow, so made before the file is read for the edit), whether
// .gitignore changed; then the write, done only while the file still holds `read`, as
// `write_file_if_unchanged` (true also when it already holds exactly `bytes`).
IntegrationResult<bool> prepare_token_write(const std::filesystem::path& root, std::string_view relative,
                                            std::string_view agent, TokenContent content);
IntegrationResult<bool> write_token_file_if_unchanged(const std::filesystem::path& root, std::string_view relative,
                                                      std::optional<std::string_view> read, std::string_view bytes,
                                                      TokenContent content);

// The .gitignore pattern that covers every backup Kestrune makes of a user's file.
inline constexpr std::string_view kBackupIgnoreEntry = "*.kestrune-backup-*";

// Reads a plain JSON agent file for an edit: its value (objects keyed once, the last repeat wins);
// an empty object when the file is missing. A file that does not parse is copied to
// "<name without extension>.json.kestrune-backup-<UTC %Y%m%dT%H%M%SZ>" beside it (mode 0600,
// covered by the managed backup entry of .gitignore, which is added first) and an empty object is
// returned for the caller to fill and write over the original; the warning
// "<path> was malformed; backed up to <backup>" goes to `warnings`.
IntegrationResult<nlohmann::json> back_up_malformed_json(const std::filesystem::path& root,
                                                         const std::filesystem::path& path,
                                                         std::vector<std::string>& warnings);

// When Kestrune moved a copy of `path` aside ("<name>.kestrune-backup-<time>", the newest of them),
// puts that copy back in the file's place and deletes it: for a disconnect that leaves the active
// file holding nothing of the developer's. Done only while the file still holds `read`, what the
// disconnect judged (as `write_file_if_unchanged`): a write of the agent's since keeps its place.
// A token file gets back the bits it had before it held the token. The backup put back; none when
// there is no copy or the file changed.
IntegrationResult<std::optional<std::filesystem::path>> put_back_moved_aside(const std::filesystem::path& root,
                                                                             const std::filesystem::path& path,
                                                                             std::optional<std::string_view> read);

// Once no copy Kestrune moved aside is left beside the agent files, the managed .gitignore entry
// that covers them goes too. Whether .gitignore changed.
IntegrationResult<bool> forget_backup_entry_when_unused(const std::filesystem::path& root);

// Deletes the folder that holds `path` when it is empty; a folder still holding anything (or
// reached through a link) stays.
void remove_empty_parent_inside_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The program's JSON note of files at `path` inside `root`: an object with an object `files`; a
// missing, unreadable or malformed note reads as {"files": {}, "version": `version`}.
nlohmann::json read_files_note(const std::filesystem::path& root, const std::filesystem::path& path, std::int64_t version);

// Removes the program's folder in `root` when all it holds is its own ignore file, as written
// (the last of the program's files there is gone): a disconnect leaves no folder behind.
void release_program_folder_if_unused(const std::filesystem::path& root);

// Copies a file's `text` to "<its whole name>.kestrune-backup-<UTC %Y%m%dT%H%M%SZ>" beside it (mode
// 0600, the managed backup entry of .gitignore added first), for a caller that then writes over the
// original. The backup's path; Io at the original's path when the copy cannot be made.
IntegrationResult<std::filesystem::path> back_up_file_as_is(const std::filesystem::path& root,
                                                            const std::filesystem::path& path, std::string_view text);

}  // namespace kestrune::integrations
