// The agent-instruction stage: the files coding agents read for their instructions ("CLAUDE.md",
// ".cursorrules", …) anywhere near the top of the project, taken as documents unless an earlier
// stage already took the same path (compared lower-cased).
#include "services/scan/scan_stages.hpp"

#include <array>
#include <string>

#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

// The starting folder has the depth the caller passes. From 0, "a/b/c/d/CLAUDE.md" is still found
// (its folder is at depth 4), while "a/b/c/d/e/CLAUDE.md" is not.
constexpr int kMaxInstructionDepth = 4;
constexpr double kInstructionConfidence = 1.0;

// Entries must be lower-case, since they are compared with a lower-cased file name.
constexpr std::array<std::string_view, 6> kInstructionNames{"claude.md",   "agents.md",    "gemini.md",
                                                            "copilot.md",  ".cursorrules", ".windsurfrules"};

bool is_instruction_name(std::string_view name) {
    const std::string lower = util::to_lower_unicode(name);
    for (std::string_view candidate : kInstructionNames) {
        if (lower == candidate) return true;
    }
    return false;
}

// State of one walk, mostly references to the caller's objects, so it must not outlive the call
// that creates it.
struct InstructionWalk {
    const fs::path& root;
    const IgnoredNames& ignored;
    ArtifactPatterns extra;
    std::vector<ScanItem>& items;
    // Holds lower-cased paths; one in mixed case would never match the lookup in take.
    const std::unordered_set<std::string>& seen_before;
    // Paths this walk took, lower-cased: two files differing only in case give one item.
    std::unordered_set<std::string> taken;
    bool& documents_found;

    void walk(const fs::path& dir, int depth) {
        if (depth > kMaxInstructionDepth) return;
        for (const DirEntry& entry : list_dir_entries(dir)) {
            const std::string relative = relative_scan_path(root, entry.path);
            // Tested before the kind of entry is known, so a skipped folder is not entered and a
            // skipped file is not taken.
            if (is_skipped_scan_path(relative, ignored, extra)) continue;
            if (entry.is_dir()) {
                walk(entry.path, depth + 1);
            } else if (is_instruction_name(entry.name)) {
                take(entry, relative);
            }
        }
    }

    void take(const DirEntry& entry, const std::string& relative) {
        std::string lower = util::to_lower_unicode(relative);
        // The insert both tests and records the path. It runs only when no earlier stage had the
        // path, and the preview is read only for a path that is new to both sets.
        if (seen_before.contains(lower) || !taken.insert(std::move(lower)).second) return;
        const std::string preview = file_preview(root, entry.path, relative, kDocumentPreviewChars);
        items.push_back({"doc", relative, entry.name, single_member_content("preview", preview),
                         kInstructionConfidence});
        // Only ever set, never cleared, so a value left by an earlier stage survives a walk that
        // finds nothing.
        documents_found = true;
    }
};

}  // namespace

void scan_agent_instructions(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored,
                             ArtifactPatterns extra, std::vector<ScanItem>& items,
                             const std::unordered_set<std::string>& seen_lower_paths, bool& documents_found,
                             int depth) {
    // The values follow the member order of the struct; the empty braces are the walk's own set of
    // taken paths, which starts empty on each call.
    InstructionWalk{root, ignored, extra, items, seen_lower_paths, {}, documents_found}.walk(dir, depth);
}

}  // namespace kestrune::services::scan
