// The program's own writes inside projects: every file the confined writer (agent_file_writer.hpp)
// replaces or deletes there (the agent files, their .gitignore entries, backups it moves aside and
// puts back, the temporary files it writes them through) is noted with what it left, so that the change consumer can tell the program's own
// write from a change of the project and keep it out of the record and off the receipts.
//
// A note holds for `kOwnWriteHold` after the write (long enough for the watcher's quiet window and
// a late batch), and a file counts as the program's only while it still holds exactly what the
// program left: a developer's edit after it, even within the hold, is the developer's change.
// At most `kOwnWritesKept` notes are kept, the oldest going first. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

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

}  // namespace kestrune::integrations
