/*
 * Decides whether a unit that matches risky patterns may be dismissed, and for what reason.
 * Read-only commands are accepted first; otherwise every pattern hit needs an excuse, and one
 * without keeps the unit risky. A recursive remove is excused by a chain of checks that refuse on
 * doubt: command shape, options, spelling of the target, its place below a root folder, and last
 * the disk. The root folders come from the scan context, which fetches them on first use.
 */
#include "services/risk/dismissal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

#include <sys/stat.h>

#include "services/risk/analysed_command.hpp"
#include "services/risk/risk_rules.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

using utterance_scan::kRecursiveRmIndex;

constexpr std::array<std::string_view, 3> kProtectedNames = {".husky", ".claude", ".kestrune"};

// At least one letter must follow the dash and all must be listed: `-rf` passes, while `-` and
// `-rfx` leave the whole command not understood.
bool is_rm_option_cluster(std::string_view word) {
    return word.size() >= 2 && word[0] == '-' &&
           std::all_of(word.begin() + 1, word.end(), [](char c) { return std::string_view("rRfdvI").find(c) != std::string_view::npos; });
}

// Quotes, globs, `$`, `~`, backslashes and spaces are left out, so a target that passes is a name
// the shell hands to rm unchanged.
bool is_plain_target_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == ':' || c == '-';
}

bool is_device_stem(std::string_view stem) {
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// Repository data, agent configuration, secrets files and device names are never deleted on an
// agent's word. Compared in lower case so that no spelling of them slips through.
bool is_protected_component(std::string_view component) {
    const std::string lower = util::text::to_lower_ascii(component);
    const std::string_view name = lower;
    // The prefix also takes in `.gitignore` and `.github`; `git~1` is the form of a Windows short
    // name for `.git`.
    if (name.starts_with(".git") || name.starts_with("git~")) return true;
    if (name == ".env" || name.starts_with(".env.")) return true;
    if (std::find(kProtectedNames.begin(), kProtectedNames.end(), name) != kProtectedNames.end()) return true;
    // Windows drops trailing dots, so `build.` could reach `build` there.
    if (name.ends_with('.') || name.find_first_not_of('.') == std::string_view::npos) return true;
    // A device name counts with any extension: `nul.txt` is cut at its first dot to `nul`.
    return is_device_stem(name.substr(0, name.find('.')));
}

bool starts_with_components(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t k = 0; k < count; ++k) {
        // The first component can itself be `/`, which takes no second slash: `/`, `srv`, `app`
        // with count 2 gives `/srv`.
        if (k > 0 && !path.ends_with('/')) path += '/';
        path += components[k];
    }
    return path;
}

// Reads each prefix of the target from the top without following a final link. A link anywhere
// fails; so does a mount point below the worktree root (`root_depth` components), which would
// carry the delete onto another file system. The first missing prefix ends the walk: nothing
// below it exists to be a link.
struct PathProbe {
    enum class Kind { Missing, Link, Entry, Unreadable } kind;
    dev_t device = 0;
};

// One delete names many targets under the same folders; each path is read once per check.
using ProbeCache = std::unordered_map<std::string, PathProbe>;

PathProbe probe(const std::string& path, ProbeCache& cache) {
    if (const auto it = cache.find(path); it != cache.end()) return it->second;
    struct stat st {};
    PathProbe result{PathProbe::Kind::Entry};
    // Only ENOENT counts as missing, which lets the walk pass; any other failure becomes
    // Unreadable and refuses the delete.
    if (::lstat(path.c_str(), &st) != 0) result.kind = errno == ENOENT ? PathProbe::Kind::Missing : PathProbe::Kind::Unreadable;
    else if (S_ISLNK(st.st_mode)) result.kind = PathProbe::Kind::Link;
    else result.device = st.st_dev;
    cache.emplace(path, result);
    return result;
}

// `root_depth` must be at least 1 and below the target's size, so that the root's device is
// recorded before anything deeper is compared. For root `/srv/app` (depth 3) and target
// `/srv/app/build`, the third step records the device and the fourth must match it.
bool disk_walk_passes(const std::vector<std::string>& target, std::size_t root_depth, ProbeCache& cache) {
    dev_t root_device = 0;
    for (std::size_t depth = 1; depth <= target.size(); ++depth) {
        const PathProbe found = probe(joined(target, depth), cache);
        if (found.kind == PathProbe::Kind::Missing) return true;
        if (found.kind != PathProbe::Kind::Entry) return false;
        if (depth == root_depth) root_device = found.device;
        if (depth > root_depth && found.device != root_device) return false;
    }
    return true;
}

struct RmTargets {
    std::vector<const ShellWord*> targets;
    bool understood = false;
};

// The targets point into `args`, which must outlive the result. An unknown option ends the reading
// with `understood` false and perhaps some targets collected, so test the flag first. After `--`,
// a word such as `-old` is a target.
RmTargets read_rm_arguments(const std::vector<ShellWord>& args) {
    RmTargets out;
    bool options_ended = false;
    for (const auto& word : args) {
        const std::string_view w = word.text;
        if (w.empty() || !w.starts_with('-') || options_ended) out.targets.push_back(&word);
        else if (w == "--") options_ended = true;
        else if (w == "--verbose" || w == "--one-file-system" || is_rm_option_cluster(w)) continue;
        else return out;
    }
    out.understood = true;
    return out;
}

bool target_stays_inside(const ShellWord& word, const std::vector<std::vector<std::string>>& roots, ProbeCache& cache) {
    if (word.quoted || word.text.empty()) return false;
    if (!std::all_of(word.text.begin(), word.text.end(), is_plain_target_char)) return false;
    const auto target = normalise_target_path(word.text);
    if (!target) return false;
    // The root's own components are checked too, so no target passes in a worktree below a
    // `.claude` folder.
    for (std::size_t k = 0; k < target->size(); ++k) {
        if (k > 0 && (*target)[k].find(':') != std::string::npos) return false;
        if (is_protected_component((*target)[k])) return false;
    }
    std::size_t inside_of = 0;
    // The deepest root holding the target sets the device to stay on: with roots `/srv/app` and
    // `/srv/app/wt`, target `/srv/app/wt/build` gives 4, not 3. The loop can't stop at the first
    // match, since a later root may lie at or below the target.
    for (const auto& root : roots) {
        if (root.size() < target->size() && starts_with_components(*target, root)) inside_of = std::max(inside_of, root.size());
        // Deleting a root, or a folder that holds one, would take a whole worktree with it.
        if (root.size() >= target->size() && starts_with_components(root, *target)) return false;
    }
    return inside_of > 0 && disk_walk_passes(*target, inside_of, cache);
}

bool delete_stays_inside(const AnalysedCommand& cmd, const std::vector<std::string>& root_folders) {
    if (!cmd.has_command || !cmd.bare || !cmd.wrappers.empty() || !cmd.assignments.empty() || cmd.name != "rm") {
        return false;
    }
    std::vector<std::vector<std::string>> roots;
    for (const auto& folder : root_folders) {
        auto root = normalise_target_path(folder);
        // "/" alone never counts as a worktree, and only an absolute folder says where it is.
        if (root && root->size() >= 2 && root->front() == "/") roots.push_back(std::move(*root));
    }
    const auto rm = read_rm_arguments(cmd.args);
    // Without the test for no targets, all_of would be true for a bare `rm -rf`.
    if (!rm.understood || roots.empty() || rm.targets.empty()) return false;
    ProbeCache cache;
    return std::all_of(rm.targets.begin(), rm.targets.end(),
                       [&](const ShellWord* word) { return target_stays_inside(*word, roots, cache); });
}

}  // namespace

std::string_view risk_note_reason_label(RiskNoteReason reason) {
    switch (reason) {
    case RiskNoteReason::NotHead: return "not_head";
    case RiskNoteReason::ReadOnly: return "read_only";
    case RiskNoteReason::LoopbackUrl: return "loopback_url";
    case RiskNoteReason::InsideWorktree: return "inside_worktree";
    }
    return "not_head";
}

// An empty answer is cached as well. A context without a callback has no roots, so no remove is
// dismissed.
const std::vector<std::string>& RiskScanContext::roots() {
    if (!cached_roots_) cached_roots_ = root_folders_ ? root_folders_() : std::vector<std::string>{};
    return *cached_roots_;
}

// Works on the text alone: `/srv//app/./build/` gives `/`, `srv`, `app`, `build`, and an empty
// text gives an empty list, not a failure. `..` fails, since behind a link it may lead elsewhere
// than the text suggests.
std::optional<std::vector<std::string>> normalise_target_path(std::string_view text) {
    std::vector<std::string> components;
    if (text.starts_with('/')) components.emplace_back("/");
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        const std::string_view piece = text.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        components.emplace_back(piece);
    }
    return components;
}

std::optional<RiskNoteReason> dismissal_reason(std::string_view text, bool from_heredoc, RiskScanContext& context) {
    return dismissal_reason(text, read_unit(text), from_heredoc, context);
}

std::optional<RiskNoteReason> dismissal_reason(std::string_view text, const UnitReading& reading, bool from_heredoc,
                                               RiskScanContext& context) {
    const AnalysedCommand& cmd = reading.command;
    bool benign = false;
    if (!from_heredoc && context.mode() == ScanMode::AllBenign && reading.simple) {
        // Returned before any pattern is tried, so this can be the answer even for text without a
        // hit.
        if (is_read_only_command(cmd)) return RiskNoteReason::ReadOnly;
        benign = is_benign_command(cmd);
    }
    const auto hits = utterance_scan::risky_command_matches(text);
    if (hits.indices.empty()) return std::nullopt;
    const auto quote_free_hits = utterance_scan::risky_command_matches(shell_text_view(text, true));
    // A pattern that could not finish its search says nothing either way: keep the action risky.
    if (hits.gave_up || quote_free_hits.gave_up) return std::nullopt;
    std::optional<RiskNoteReason> reason;
    for (const std::size_t index : hits.indices) {
        RiskNoteReason excuse;
        // In a benign command a hit is excused only if the same pattern no longer matches the
        // quote-free view.
        if (benign && !quote_free_hits.contains(index)) {
            excuse = RiskNoteReason::NotHead;
        } else if (index == kRecursiveRmIndex && !from_heredoc && context.mode() == ScanMode::SingleRemove &&
                   delete_stays_inside(cmd, context.roots())) {
            excuse = RiskNoteReason::InsideWorktree;
        } else {
            return std::nullopt;
        }
        // The first hit's excuse is the one reported, but the loop goes on because a later hit can
        // still refuse.
        if (!reason) reason = excuse;
    }
    return reason;
}

}  // namespace kestrune::services::risk
