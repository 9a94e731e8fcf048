// The program's own writes inside projects: every file the confined writer (agent_file_writer.hpp)
// replaces or deletes there (the agent files, their .gitignore entries, backups it moves aside and
// puts back, the temporary files it writes them through) is noted with what it left, so that the change consumer can tell the program's own
// write from a change of the project and keep it out of the record and off the receipts.
//
// A note holds for `kOwnWriteHold` after the write (long enough for the watcher's quiet window and
// a late batch), and a file counts as the program's only while it still holds exactly what the
// program left: a developer's edit after it, even within the hold, is the developer's change.
// At most `kOwnWritesKept` notes are kept, the oldest going first. Safe from any thread.
//
// The notes also wait to be kept with the record (`take_unkept_own_writes`), so that a catch-up
// after a restart, or an activation of a project nobody watched when the program wrote in it,
// still tells the program's own write from the developer's change.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::integrations {

inline constexpr std::chrono::seconds kOwnWriteHold{120};
inline constexpr std::size_t kOwnWritesKept = 1024;

// Notes that the program left `path` (absolute) holding `bytes`; none: it deleted the file.
void note_own_write(const std::filesystem::path& path, std::optional<std::string_view> bytes);

// Notes `path` (absolute) as a temporary file of the program's: made exclusively under a fresh random
// name and then renamed onto its target or removed. The watcher may see it at any step (a batch
// ends while the write is synced), so it is the program's for the hold whatever it holds, or gone.
void note_own_temporary(const std::filesystem::path& path);

// Whether `path` (absolute) is, now, as a noted write of the program's left it: holding the bytes
// it wrote, or gone after it deleted it.
bool is_as_own_write_left_it(const std::filesystem::path& path);

// One write of the program's as the record keeps it.
struct OwnWriteNote {
    std::string path;                   // `own_write_key` of the file
    std::optional<std::string> digest;  // SHA-256 (hex) of what it left; none: it deleted the file
    std::string written_at;             // RFC 3339, milliseconds
};

// The notes of the writes since the last call, oldest first and one per file (at most
// `kOwnWritesKept`; temporary files are not among them: none outlives its write). The caller keeps
// them with the record.
std::vector<OwnWriteNote> take_unkept_own_writes();

// The one spelling of `path` (absolute) a note is kept under, whichever form of the root the
// writer or the reader was given.
std::string own_write_key(const std::filesystem::path& path);

// Whether `path` (absolute) holds now what a note of `digest` says the program left there.
bool holds_as_noted(const std::filesystem::path& path, const std::optional<std::string>& digest);

}  // namespace kestrune::integrations
