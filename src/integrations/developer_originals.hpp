// The developer's own bytes of the agent files Kestrune writes into, kept so that a disconnect can
// give a file back exactly as it was when the developer has not touched it since.
//
// A connect may rewrite a strict-JSON file whole (the agents' plain form) and leaves containers it
// added; taking Kestrune's entries out again gives the same value but not the developer's text.
// So the first time a road of the program changes a file, the bytes and permission bits the file
// had are kept, together with a digest of what the program left in it; later writes only move the
// digest on. At a disconnect, a file that still holds what the program left and whose content,
// once Kestrune's entries are out, reads as the kept original's gets the original bytes and bits
// back. A file the developer changed since the program's last write is theirs as it stands: its
// copy is dropped, and what it holds then (the program's entries among it) is never kept as theirs.
//
// The copies live outside the project, in the program's own data folder (one store per project,
// files 0600 and folders 0700, since a developer's agent file may hold their own secrets): a
// `git clean -fdX` of the project's ignored files, the usual clean of build output, would take
// them with the developer's files they stand for. A project's store goes when its last copy does.
// Copies an older version kept in the project's `.kestrune/originals/` move to the store when
// the project's copies are next read, so that its connections still give their files back. Every
// read and write of a project file goes through the root confinement; failures become warnings
// and never stop the connect or disconnect they follow.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrune::integrations {

// The program's data folder, under which the stores are kept; set once at the start, before any
// connect. Until then nothing is kept and nothing given back.
void set_originals_home(std::filesystem::path data_folder);

// One agent file as it stood before a road of the program wrote: its bytes (none when it did not
// exist) and permission bits.
struct FileStand {
    std::filesystem::path path;  // absolute, below the root
    std::optional<std::string> bytes;
    mode_t bits = 0;
    // Missing, and taken by a clean of the project's ignored files rather than deleted by the
    // developer: judged when the stand is read, before the road that read it writes anything.
    bool swept = false;
    // Missing: the folders on its way from the root that are missing too (relative, outermost
    // first), which a write of the program makes for it.
    std::vector<std::string> absent_folders;
};

// The files as they stand now, each path once; a file that cannot be read reads as missing.
std::vector<FileStand> read_file_stands(const std::filesystem::path& root,
                                        const std::vector<std::filesystem::path>& paths);

// After a connect, a re-synchronisation or a hook install: for every file of `before` that the
// write changed, notes what the program left now, and keeps the developer's original: the stand
// before for a file the program had not written, the copy kept then for one still as the program
// left it. A file the developer changed while the program's entries were in it gets no copy, since
// what stood then was not theirs alone.
//
// With `standing` (a connect): a file of the repository's index that the write left as it was, which
// already held what the program writes (a teammate connected and the team committed the file), is
// kept too, so that the
// disconnect gives it back as committed instead of taking out what was there before the connect.
void keep_originals(const std::filesystem::path& root, const std::string& project_id, const std::vector<FileStand>& before,
                    std::vector<std::string>& warnings, bool standing = false);

// After a disconnect or a hook uninstall: `before` is how the files stood before it. While another
// connected agent writes into a file (`still_used`) its note stays (without a copy once the
// developer has changed the file). Otherwise a file the developer changed since the program's last
// write is theirs, and its copy goes; a file still as the program left it keeps its copy while
// something the developer had the program put in is left (what it left does not read as the
// original, and the original held nothing of the program's), or else gets the original bytes and
// bits back, and the copy goes. "Reads as the
// original": the same bytes, or the same JSON value once the members that hold nothing and that
// the original lacks are set aside; a deleted file reads as an original that holds nothing. A file
// the developer changed that this disconnect rewrote comes back in the layout of their original
// with the value it holds; one it left as the developer had it stays so. A file a clean of the
// ignored files took while connected (`FileStand::swept`) is no edit of the developer's: their
// original comes back; one the developer deleted stays deleted. Each file put back is added to
// `given_back`. A file the program made that is gone now is forgotten, and the folders it made
// for it go once they are empty: noted here, since a clean of the ignored files takes the note of
// them kept in the project.
void give_back_originals(const std::filesystem::path& root, const std::string& project_id,
                         const std::vector<FileStand>& before,
                         const std::function<bool(const std::filesystem::path&)>& still_used,
                         std::vector<std::filesystem::path>& given_back, std::vector<std::string>& warnings);

// Whether the project's store keeps a copy for the agent file at `path` (absolute, below the root):
// a road of the program wrote the file for a connection that no disconnect has given back yet, so
// a road out must give it back even when nothing of that connection is left to see (a clean of
// the ignored files took every one of its files).
bool original_kept(const std::filesystem::path& root, const std::string& project_id,
                   const std::filesystem::path& path);

// Whether the file at `path` (absolute, below the root) is there and holds other than what a road of
// the program last left in it for the project: the developer edited it since. False when no note
// of the program's write is kept (nothing then tells an edit from an older version's text).
bool edited_since_programs_write(const std::filesystem::path& root, const std::string& project_id,
                                 const std::filesystem::path& path);

}  // namespace kestrune::integrations
