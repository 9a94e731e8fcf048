// One pass's walk: find the project's repository folder, read the source files the readers can
// use, run every registered reader on the files it accepts, and hand the persistence what came
// out together with what could not be read (whose stored edges it keeps).
//
// Runs on the topology sink's thread, holding no database lock.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context_engine/topology/extraction.hpp"
#include "core/app_error.hpp"

namespace kestrune::context_engine::topology {

// A reader that returned, with its warnings already moved into the pass's errors.
struct ExtractorOutput {
    std::string name;
    Extraction extraction;
};

struct WalkOutput {
    std::vector<SourceFile> files;             // every file read, in walk order
    std::vector<std::string> unreadable_dirs;  // folders that could not be listed; the root is ""
    std::set<std::string> unreadable_files;    // candidate files that could not be resolved or read
    std::vector<ExtractorOutput> outputs;      // registry order
    std::vector<std::string> errors;           // the pass's error texts, in the order they arose
    bool repo_present = false;                 // false: the project has no repository path
};

// Fails (AppError Other) only when the repository folder is missing, not a folder, cannot be
// canonicalised or its root cannot be read.
Result<WalkOutput> walk_and_extract(const ExtractorRegistry& registry, const std::optional<std::string>& repo_path,
                                    const std::string& project_id);

}  // namespace kestrune::context_engine::topology
