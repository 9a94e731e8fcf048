// Whether the risk action found in one unit of a shell command can be let go, and why:
// - read_only: the unit only reads;
// - not_head: the unit's command is benign (echo, git commit, gh pr create …) and the risky text
//   stands only inside its quoted arguments;
// - inside_worktree: a plainly typed recursive `rm` whose every target lies strictly inside one of
//   the session's worktrees, names no protected folder and crosses no symbolic link or mount on
//   disk.
// No answer keeps the action risky; every doubt ends there. Called within one scan, on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/risk/command_units.hpp"
#include "services/risk/risk_rules.hpp"

namespace kestrune::services::risk {

enum class RiskNoteReason : std::uint8_t { NotHead = 0, ReadOnly = 1, LoopbackUrl = 2, InsideWorktree = 3 };
// "not_head", "read_only", "loopback_url", "inside_worktree".
std::string_view risk_note_reason_label(RiskNoteReason reason);

enum class ScanMode : std::uint8_t {
    AllBenign = 0,     // every unit is simple and read-only or benign
    SingleRemove = 1,  // the command is one plain `rm` unit without substitutions
    Opaque = 2,        // nothing is dismissed
};

// The session's root folders (project root, working folder, linked worktrees), absolute.
using RootFolders = std::function<std::vector<std::string>()>;

// What the analyser gets with each text it judges; built once per scan.
class RiskScanContext {
public:
    RiskScanContext(RootFolders root_folders, ScanMode mode) : root_folders_(std::move(root_folders)), mode_(mode) {}

    ScanMode mode() const { return mode_; }
    // The callback's answer, asked at most once per scan.
    const std::vector<std::string>& roots();

private:
    RootFolders root_folders_;
    std::optional<std::vector<std::string>> cached_roots_;
    ScanMode mode_;
};

// `text` is one unit's text; `from_heredoc` when it comes from a heredoc body, where neither
// read_only nor not_head can arise and inside_worktree is never given.
std::optional<RiskNoteReason> dismissal_reason(std::string_view text, bool from_heredoc, RiskScanContext& context);
// The same with the unit's reading already made (`read_unit(text)`).
std::optional<RiskNoteReason> dismissal_reason(std::string_view text, const UnitReading& reading, bool from_heredoc,
                                               RiskScanContext& context);

// A path as its components, exactly as typed: "/" first for an absolute path, then every piece
// between slashes except empty ones and "."; none when a piece is "..". Case is kept (paths on
// this system compare case-sensitively).
std::optional<std::vector<std::string>> normalise_target_path(std::string_view text);


}  // namespace kestrune::services::risk
