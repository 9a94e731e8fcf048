// Bringing a database file made with other pages to the page size its opener makes new files with.
//
// SQLite fixes a file's page size when the file is made, and a file in write-ahead-log mode cannot
// change it in place. So the file is copied whole into a new one with the wanted pages (VACUUM
// INTO), the copy is checked, and it is moved over the original in one rename:
//   - the log is folded back into the file first, so the copy holds every committed row and no
//     stale log can be applied to the new file afterwards;
//   - the original must pass the start-up check at `depth` before anything is copied: a damaged
//     file is left exactly as it was, for the opener's own check to report;
//   - the copy must pass the whole integrity check, have the wanted page size and user_version,
//     and hold, table by table, as many rows with the same rowids as the original (queries order
//     and page by rowid; VACUUM INTO keeps them, and this says so for every table);
//   - the original keeps a second name as a backup beside it (db/open.hpp's naming and pruning)
//     before the rename, a hard link rather than a copy, so the conversion needs room for the
//     copy alone; without a backup nothing is changed. The opener lets that backup go once the
//     new file has been opened and checked (by the next start's open when this start is cut off
//     first), unless it is also the file's pre-migration backup.
// Nothing is tried when the file system has no room for the copy (the file and its log, an eighth
// more, and a reserve for the program's own writes after): a disk without room is not filled to
// the brim at every start. Anything that fails leaves the original in place with its own pages,
// logs why, and the open goes on with it (the next start tries again). The copy is made 0600 like
// its original; a copy left by an interrupted try is removed first. Runs on the opener's thread
// before any connection of the program holds the file.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/health.hpp"

namespace kestrune::db {

// What `resize_pages` did.
enum class PageResize {
    Unneeded,   // no file yet, an empty one, or its pages are the wanted size already
    Resized,    // the file now has the wanted pages and passed the whole integrity check
    Kept,       // something failed: the file is as it was (logged)
    NoRoom,     // too little free space for the copy: nothing tried, the file is as it was (logged)
};

// "<database file>-resize": the copy being made.
std::filesystem::path page_resize_copy_path(const std::filesystem::path& database_file);

PageResize resize_pages(const std::filesystem::path& database_file, int page_bytes, std::string_view label,
                        HealthCheckDepth depth);

}  // namespace kestrune::db
