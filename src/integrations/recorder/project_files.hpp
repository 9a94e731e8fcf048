// Reading and writing files under a project's root, confined to it: a path is taken below the
// root lexically (no `..`, no absolute path outside it), and every folder on the way and the file
// itself are opened without following symbolic links, so a link planted inside the project cannot
// lead a write out of it. Writes are atomic (an exclusively created temporary file in the same
// folder, fsync, rename) and create missing folders; a file that replaces another keeps its mode,
// a new one gets 0666 less the umask.
//
// The digest writer and the markdown block reader reach project files only through this
// interface, so that the agent-file framework's writer can stand in for the implementation here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::integrations::recorder {

class ProjectFiles {
public:
    virtual ~ProjectFiles() = default;

    virtual const std::filesystem::path& root() const = 0;
    // The file's bytes; none when it (or a folder on the way) does not exist. Forbidden for a path
    // outside the root or through a link, Io for other failures, naming the path.
    virtual Result<std::optional<std::string>> read(const std::filesystem::path& relative) = 0;
    // Whether the file's own metadata can be read (a link itself counts; nothing is followed).
    virtual bool exists(const std::filesystem::path& relative) = 0;
    virtual Result<void> write(const std::filesystem::path& relative, std::string_view bytes) = 0;
};

// The confined files of `root`. `relative` arguments may also be absolute paths below the root.
std::unique_ptr<ProjectFiles> project_files_under(std::filesystem::path root);

}  // namespace kestrune::integrations::recorder
