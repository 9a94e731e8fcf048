// Test files a tool call deleted or weakened, found by comparing the repository's HEAD with the
// working tree, and the file names of an apply_patch text.
//
// A deleted test is one tracked in its work tree's HEAD that is gone from disk, unless the same
// content (as read, or as UTF-8 with CRLF turned into LF) was written elsewhere by the call (a
// move). A weakened test is one whose new text loses assertions or gains skip markers against
// HEAD. Bounded per call: kCallReadBudget bytes read in all, kMaxReadBytes per file, at most
// kMaxTestFindings deleted findings and kMaxModifiedExamined modified files examined, and a
// bounded walk of what the call wrote. Reads the repository and the disk, writes nothing, never
// fails (what cannot be examined is dropped, except that a file that cannot be examined on disk
// counts as deleted).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/queries/write_ledger.hpp"
#include "services/hooks/agent_paths.hpp"
#include "services/hooks/worktree_split.hpp"

namespace kestrune::services::hooks {

inline constexpr std::size_t kMaxTestFindings = 50;
inline constexpr std::size_t kMaxModifiedExamined = 50;
inline constexpr std::size_t kMaxTestsPerDeletedFolder = 50;
inline constexpr std::size_t kMaxHashedPerCandidate = 200;
inline constexpr std::size_t kMaxWalkEntries = 2000;

enum class TestFindingKind { Deleted, Weakened };

struct TestFileFinding {
    std::string path;      // relative to its work tree
    std::string blob_oid;  // the file's blob in that work tree's HEAD
    std::string detail;    // "removed from the working tree", or what the weakening check found
    TestFindingKind kind = TestFindingKind::Deleted;
    bool operator==(const TestFileFinding&) const = default;
};

struct TouchedFile {
    std::string path;                      // relative to its work tree
    std::optional<std::string> work_tree;  // none: the call's default work tree
    db::queries::WriteKind kind = db::queries::WriteKind::File;
};

struct TouchedFiles {
    std::vector<TouchedFile> files;
    std::string default_work_tree;
    std::vector<std::string> worktree_roots;  // project-relative folders of the linked work trees
    RepoLayout layout;                        // the repository's work trees, as the call read them
};

// The project-relative paths named by the "*** Add File: ", "*** Update File: ",
// "*** Delete File: " and "*** Move to: " lines of a patch text, in line order, refused ones
// left out; at most `limit` of them.
std::vector<std::string> patch_header_paths(const ProjectRootPaths& roots, std::string_view cwd,
                                            std::string_view patch, std::size_t limit = SIZE_MAX);

// The deleted test files first, then the weakened ones. Empty when `touched` is absent or the
// payload names no edit, patch or shell tool.
std::vector<TestFileFinding> tool_call_test_triggers(const nlohmann::json& payload, const ProjectRootPaths& roots,
                                                     std::string_view cwd, const TouchedFiles* touched);

}  // namespace kestrune::services::hooks
