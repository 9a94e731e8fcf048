#include "services/risk/risk_scan.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "services/risk/analysed_command.hpp"
#include "services/risk/command_walk.hpp"
#include "services/risk/heredocs.hpp"
#include "services/risk/plain_checks.hpp"
#include "services/risk/risk_rules.hpp"
#include "services/utterance_scan/command_split.hpp"
#include "util/glob/pathspec.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

using utterance_scan::ScannedUtterance;

constexpr std::array<std::string_view, 5> kDeleteCommands = {"rm", "del", "erase", "unlink", "remove-item"};

bool is_single_plain_rm(const AnalysedCommand& cmd) {
    return cmd.has_command && cmd.bare && cmd.wrappers.empty() && cmd.assignments.empty() && cmd.name == "rm";
}

// The unit holding a byte offset: the first with start <= offset < max(start + 1, end). Units
// are non-empty and in text order without overlap, so only the last one starting at or before
// the offset can hold it.
std::optional<std::size_t> unit_at(const std::vector<CommandUnit>& units, std::size_t offset) {
    const auto after = std::partition_point(units.begin(), units.end(),
                                            [&](const CommandUnit& unit) { return unit.start <= offset; });
    if (after == units.begin()) return std::nullopt;
    const auto k = static_cast<std::size_t>(std::distance(units.begin(), after)) - 1;
    if (offset < std::max(units[k].start + 1, units[k].end)) return k;
    return std::nullopt;
}

// Each unit's reading, made on first use: the gate, the plainness checks and the analyser all
// read the same units, and an opaque command stops before reading most of them.
class UnitReadings {
public:
    explicit UnitReadings(const std::vector<CommandUnit>& units) : units_(units), readings_(units.size()) {}
    const UnitReading& at(std::size_t k) {
        if (!readings_[k]) readings_[k] = read_unit(units_[k].text);
        return *readings_[k];
    }

private:
    const std::vector<CommandUnit>& units_;
    std::vector<std::optional<UnitReading>> readings_;
};

ScanMode gate_mode_of(const std::vector<CommandUnit>& units, UnitReadings& readings) {
    if (units.empty()) return ScanMode::Opaque;
    std::size_t k = 0;
    for (; k < units.size(); ++k) {
        const auto& reading = readings.at(k);
        if (!reading.simple) break;
        if (!is_read_only_command(reading.command) && !is_benign_command(reading.command)) break;
    }
    if (k == units.size()) return ScanMode::AllBenign;
    if (units.size() == 1 && is_single_plain_rm(readings.at(0).command)) {
        return has_substitution(units.front().text) ? ScanMode::Opaque : ScanMode::SingleRemove;
    }
    return ScanMode::Opaque;
}

RiskyUtterance risky_from(ScannedUtterance&& u) {
    return {std::move(u.span), std::move(u.paths), u.span_cut, u.utterance_class};
}

struct ScannedHeredoc {
    const HeredocBody* heredoc;
    bool has_receiver = false;
    bool inert = false;
    std::vector<ScannedUtterance> utterances;
};

void add_unique(std::vector<std::string>& paths, std::string path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

}  // namespace

std::string_view cut_command_for_scan(std::string_view command) {
    if (command.size() <= kMaxScannedCommandBytes) return command;
    std::size_t cut = kMaxScannedCommandBytes;
    while (cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
    return command.substr(0, cut);
}

namespace {

// Each heredoc with its receiver and whether it is inert; only a command whose every unit is
// benign can have inert heredocs, and each operator line is judged once per command.
std::vector<ScannedHeredoc> place_heredocs(const HeredocStrip& strip, const std::vector<CommandUnit>& units, ScanMode gate) {
    std::vector<ScannedHeredoc> heredocs;
    heredocs.reserve(strip.heredocs.size());
    std::unordered_map<std::string_view, bool> benign_lines;
    const auto line_is_benign = [&](std::string_view line) {
        const auto [it, fresh] = benign_lines.try_emplace(line, false);
        if (fresh) it->second = heredoc_line_feeds_benign_pipeline(line);
        return it->second;
    };
    for (const auto& heredoc : strip.heredocs) {
        ScannedHeredoc placed{&heredoc, false, false, {}};
        placed.has_receiver = heredoc_receiver(units, heredoc.resume_offset) != nullptr;
        placed.inert = gate == ScanMode::AllBenign && placed.has_receiver && line_is_benign(heredoc.line) &&
                       heredoc_body_is_quiet(heredoc);
        heredocs.push_back(std::move(placed));
    }
    return heredocs;
}

// A heredoc fed to a substitution that is not plain data could run anything.
bool has_live_substitution_heredoc(const std::vector<ScannedHeredoc>& heredocs) {
    return std::any_of(heredocs.begin(), heredocs.end(), [](const ScannedHeredoc& h) {
        return !h.inert && h.heredoc->line.find("$(") != std::string::npos;
    });
}

RiskScanResult all_risky(std::vector<ScannedUtterance>& utterances, std::vector<ScannedHeredoc>& heredocs) {
    RiskScanResult result;
    for (auto& u : utterances) result.risky.push_back(risky_from(std::move(u)));
    for (auto& heredoc : heredocs) {
        for (auto& u : heredoc.utterances) result.risky.push_back(risky_from(std::move(u)));
    }
    return result;
}

}  // namespace

RiskScanResult scan_shell_command_risk(std::string_view command, const RootFolders& root_folders,
                                       const utterance_scan::UtteranceRedactor& redact) {
    // Commands arrive as JSON strings, so a copy is needed only for the rare ill-formed one.
    std::string repaired;
    if (!util::text::is_valid_utf8(command)) repaired = util::text::to_utf8_lossy(command);
    const std::string_view raw = repaired.empty() ? command : std::string_view(repaired);
    const std::string normalised = utterance_scan::normalize_command_text(raw);
    const HeredocStrip strip = strip_heredoc_bodies(normalised);
    const std::string scanned = blank_cat_heredoc_closings(strip.text);
    const auto segments = utterance_scan::split_command_segments(scanned);
    const std::vector<CommandUnit> units = units_from_segments(scanned, segments);
    UnitReadings readings(units);
    const ScanMode gate = gate_mode_of(units, readings);
    auto heredocs = place_heredocs(strip, units, gate);

    // The scanned text is normal already unless the rewrites made it otherwise; then it is split
    // afresh in its normal form, as the utterance scan would.
    auto utterances = utterance_scan::normalize_command_text(scanned) == scanned
                          ? utterance_scan::scan_normalised_command_utterances(scanned, segments, redact)
                          : utterance_scan::scan_command_utterances(scanned, redact);
    for (auto& heredoc : heredocs) heredoc.utterances = utterance_scan::scan_command_utterances(heredoc.heredoc->body, redact);

    const UnitReader read = [&](std::size_t k) -> const UnitReading& { return readings.at(k); };
    // Most commands need no normalising; their heredoc strip is then the raw one too.
    const HeredocStrip* raw_strip = normalised == raw ? &strip : nullptr;
    if (gate == ScanMode::Opaque || has_live_substitution_heredoc(heredocs) || strip.malformed ||
        !is_plain(raw, scanned, units, &read, raw_strip)) {
        return all_risky(utterances, heredocs);
    }

    RiskScanResult result;
    result.mode = gate;
    RiskScanContext context(root_folders, gate);
    const auto judge = [&](ScannedUtterance&& u, std::optional<RiskNoteReason> reason) {
        if (reason) result.dismissed.push_back({std::move(u.span), *reason});
        else result.risky.push_back(risky_from(std::move(u)));
    };
    for (auto& u : utterances) {
        const auto k = unit_at(units, u.offset);
        judge(std::move(u), k ? dismissal_reason(units[*k].text, readings.at(*k), false, context) : std::nullopt);
    }
    for (auto& heredoc : heredocs) {
        for (auto& u : heredoc.utterances) {
            std::optional<RiskNoteReason> reason;
            if (heredoc.inert) reason = RiskNoteReason::NotHead;
            else if (heredoc.has_receiver) reason = dismissal_reason(u.text, true, context);
            judge(std::move(u), reason);
        }
    }
    return result;
}

namespace {

bool is_git_deletion(const AnalysedCommand& cmd) {
    return cmd.name == "git" && (cmd.git_subcommand == "rm" || cmd.git_subcommand == "mv");
}

bool has_arg(const AnalysedCommand& cmd, std::string_view text) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const ShellWord& w) { return w.text == text; });
}

// A short-option cluster holding the letter (`-fd` holds `f`).
bool has_short_flag(const AnalysedCommand& cmd, char letter) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const ShellWord& w) {
        return w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' && w.text.find(letter) != std::string::npos;
    });
}

std::vector<std::string> words_after_dashes(const AnalysedCommand& cmd) {
    std::vector<std::string> paths;
    bool after = false;
    for (const auto& word : cmd.args) {
        if (after && !word.text.empty()) add_unique(paths, word.text);
        if (word.text == "--") after = true;
    }
    return paths;
}

std::vector<std::string> plain_words(const AnalysedCommand& cmd) {
    std::vector<std::string> paths;
    for (const auto& word : cmd.args)
        if (!word.text.empty() && !word.text.starts_with('-')) add_unique(paths, word.text);
    return paths;
}

// Whether `git checkout` writes paths from one side of a conflict (`--ours`, `--theirs`): git
// takes every plain word for a path then, with no `--` needed, and checks out no branch. (`-m`
// and `--conflict` also switch branches, so they tell nothing alone.)
bool checks_out_conflict_side(const AnalysedCommand& cmd) {
    return cmd.git_subcommand == "checkout" && (has_arg(cmd, "--ours") || has_arg(cmd, "--theirs"));
}

// The paths `git checkout` puts back: its words after `--`, or every plain word of a checkout of
// one side of a conflict.
std::vector<std::string> checked_out_paths(const AnalysedCommand& cmd) {
    auto paths = words_after_dashes(cmd);
    if (paths.empty() && checks_out_conflict_side(cmd)) paths = plain_words(cmd);
    return paths;
}

// Whether a word before `--` names what to check out from: `git checkout <commit> -- path`.
bool checks_out_from_commit(const AnalysedCommand& cmd) {
    if (cmd.git_subcommand != "checkout" || words_after_dashes(cmd).empty()) return false;
    for (const auto& word : cmd.args) {
        if (word.text == "--") return false;
        if (!word.text.empty() && !word.text.starts_with('-')) return true;
    }
    return false;
}

bool is_restore_source(std::string_view text) {
    return text == "-s" || text == "--source" || text.starts_with("--source=") || (text.starts_with("-s") && text.size() > 2);
}

// The paths `git restore` puts back: its plain words but the value of a separate `-s`/`--source`.
std::vector<std::string> restored_paths(const AnalysedCommand& cmd) {
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
        const std::string& text = cmd.args[k].text;
        if (text == "-s" || text == "--source") ++k;
        else if (!text.empty() && !text.starts_with('-')) add_unique(paths, text);
    }
    return paths;
}

// The pathspecs `git stash push` takes out: its words after `--`, or its plain words but the value
// of a separate `-m`/`--message` (a message is never a path).
std::vector<std::string> stashed_paths(const AnalysedCommand& cmd) {
    if (auto paths = words_after_dashes(cmd); !paths.empty() || has_arg(cmd, "--")) return paths;
    std::vector<std::string> paths;
    for (std::size_t k = cmd.args.front().text == "push" ? 1 : 0; k < cmd.args.size(); ++k) {
        const std::string& text = cmd.args[k].text;
        if (text == "-m" || text == "--message") ++k;
        else if (!text.empty() && !text.starts_with('-')) add_unique(paths, text);
    }
    return paths;
}

// Whether the git command takes its pathspecs from a file (`--pathspec-from-file`) still on its
// line: standard input, or a file the reading of the line could not open. Which paths it names is
// unknown then, and none is said (nor the whole work tree).
bool reads_pathspecs_from_file(const AnalysedCommand& cmd) {
    for (const auto& word : cmd.args) {
        if (word.text == "--") return false;
        if (word.text.starts_with("--pathspec-from-file")) return true;
    }
    return false;
}

// `git restore --source=<commit>` of the work tree (not of the index alone).
bool restores_from_commit(const AnalysedCommand& cmd) {
    if (cmd.git_subcommand != "restore") return false;
    if (has_arg(cmd, "--staged") && !has_arg(cmd, "--worktree") && !has_short_flag(cmd, 'W')) return false;
    return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ShellWord& w) { return is_restore_source(w.text); });
}

// The commit a git command writes named paths from, as written: `checkout <commit> -- path`,
// `restore --source=<commit>` (`-s <commit>`, `-s<commit>`, `--source <commit>`).
std::optional<std::string> written_from(const AnalysedCommand& cmd) {
    if (checks_out_from_commit(cmd)) {
        for (const auto& word : cmd.args)
            if (!word.text.empty() && !word.text.starts_with('-')) return word.text;
    }
    if (!restores_from_commit(cmd)) return std::nullopt;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
        const std::string& text = cmd.args[k].text;
        if (text == "--") break;
        if ((text == "-s" || text == "--source") && k + 1 < cmd.args.size()) return cmd.args[k + 1].text;
        if (text.starts_with("--source=")) return text.substr(9);
        if (text.starts_with("-s") && text.size() > 2 && text[2] != '-') return text.substr(2);
    }
    return std::nullopt;
}

// Whether the git command writes named paths from a commit over whatever they hold (`restore
// --source`, `checkout <commit> -- path`): git takes local changes with it, unasked.
bool git_overwrites_from_history(const AnalysedCommand& cmd) {
    return cmd.name == "git" && (checks_out_from_commit(cmd) || restores_from_commit(cmd));
}

// Whether the git command writes the work tree from commits, a patch or a stash: it undoes or
// brings in committed work (`revert`, `cherry-pick`, `merge`, `pull`, `rebase`, `am`), applies a
// patch (`apply` without `--cached` or a dry run), puts a stash back (`stash pop`, `stash apply`),
// checks out another branch, writes paths from a commit (`checkout <commit> -- path`, `restore
// --source`) or reads a tree into the work tree (`read-tree -u`). What it writes, conflict markers
// included, is its author's act.
// `git checkout -b name` or `git switch -c name` with no start point makes the branch at HEAD: it
// writes no file.
bool makes_branch_at_head(const AnalysedCommand& cmd) {
    const std::string& sub = *cmd.git_subcommand;
    const bool checkout = sub == "checkout";
    if (!checkout && sub != "switch") return false;
    bool making = false;
    std::size_t start_points = 0;
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        const std::string& word = cmd.args[i].text;
        const bool creates = checkout ? word == "-b" || word == "-B"
                                      : word == "-c" || word == "-C" || word == "--create" || word == "--force-create";
        if (creates) {
            making = true;
            ++i;  // the branch's name
        } else if (word == "--") {
            return false;
        } else if (!word.starts_with('-')) {
            ++start_points;
        }
    }
    return making && start_points == 0;
}

bool git_writes_from_history(const AnalysedCommand& cmd) {
    if (cmd.name != "git" || !cmd.git_subcommand) return false;
    const std::string& sub = *cmd.git_subcommand;
    if (makes_branch_at_head(cmd)) return false;
    if (git_overwrites_from_history(cmd)) return true;
    if (sub == "read-tree") return has_arg(cmd, "-u");
    if (sub == "revert" || sub == "cherry-pick" || sub == "merge" || sub == "pull" || sub == "rebase" || sub == "am" ||
        sub == "switch") {
        return true;
    }
    if (sub == "apply") {
        return !has_arg(cmd, "--cached") && !has_arg(cmd, "--check") && !has_arg(cmd, "--stat") &&
               !has_arg(cmd, "--numstat") && !has_arg(cmd, "--summary");
    }
    if (sub == "stash") {
        return !cmd.args.empty() && (cmd.args.front().text == "pop" || cmd.args.front().text == "apply");
    }
    return sub == "checkout" && checked_out_paths(cmd).empty() && !cmd.args.empty() && !reads_pathspecs_from_file(cmd);
}

// Whether the git command writes the work tree from history and is told to throw local changes
// away rather than refuse them (`read-tree --reset -u`, `switch --discard-changes` or `-f`, a
// forced checkout of a branch).
bool git_forces_history_over_local_changes(const AnalysedCommand& cmd) {
    if (!git_writes_from_history(cmd)) return false;
    const std::string& sub = *cmd.git_subcommand;
    if (sub == "read-tree") return has_arg(cmd, "--reset");
    if (sub == "switch") return has_arg(cmd, "--discard-changes") || has_arg(cmd, "--force") || has_short_flag(cmd, 'f');
    if (sub == "checkout") return has_arg(cmd, "--force") || has_short_flag(cmd, 'f');
    return false;
}

// Whether git reads the variable's value as true: "true", "yes", "on" in any case, or a number
// other than 0.
bool git_env_true(std::string_view value) {
    const std::string lowered = util::text::to_lower_ascii(value);
    if (lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (value.empty() || value.size() > 9) return false;
    std::size_t k = value.front() == '-' || value.front() == '+' ? 1 : 0;
    if (k == value.size()) return false;
    bool nonzero = false;
    for (; k < value.size(); ++k) {
        if (value[k] < '0' || value[k] > '9') return false;
        nonzero = nonzero || value[k] != '0';
    }
    return nonzero;
}

// Git's pathspec options before the subcommand and in the environment.
std::vector<std::string> pathspec_options(const AnalysedCommand& cmd) {
    std::vector<std::string> options = cmd.git_pathspec_options;
    for (const auto& [name, value] : cmd.assignments) {
        if (!git_env_true(value)) continue;
        if (name == "GIT_LITERAL_PATHSPECS") options.emplace_back("--literal-pathspecs");
        else if (name == "GIT_GLOB_PATHSPECS") options.emplace_back("--glob-pathspecs");
        else if (name == "GIT_NOGLOB_PATHSPECS") options.emplace_back("--noglob-pathspecs");
        else if (name == "GIT_ICASE_PATHSPECS") options.emplace_back("--icase-pathspecs");
    }
    return options;
}

bool has_option(const std::vector<std::string>& options, std::string_view option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// Git refuses `--literal-pathspecs` beside any other of its pathspec options ("global 'literal'
// pathspec setting is incompatible with all other global pathspec settings"): it runs nothing.
bool refuses_pathspec_options(const AnalysedCommand& cmd) {
    const auto options = pathspec_options(cmd);
    return has_option(options, "--literal-pathspecs") &&
           std::any_of(options.begin(), options.end(), [](const std::string& o) { return o != "--literal-pathspecs"; });
}

// The value of a variable set for the command, when it is not empty.
std::optional<std::string> assigned(const AnalysedCommand& cmd, std::string_view name) {
    for (const auto& [variable, value] : cmd.assignments)
        if (variable == name) return value.empty() ? std::nullopt : std::optional(value);
    return std::nullopt;
}

// Whether git takes the folder it runs in for the top of its work tree: it is told where its
// repository is (`--git-dir`, GIT_DIR) but not where its work tree is (`--work-tree`,
// GIT_WORK_TREE), as git(1) reads GIT_DIR alone. Its paths are the repository's paths below that
// folder then, wherever in the project's work tree the folder lies.
bool takes_folder_for_top(const AnalysedCommand& cmd) {
    const bool repository = cmd.git_dir || assigned(cmd, "GIT_DIR");
    const bool work_tree = cmd.git_work_tree || assigned(cmd, "GIT_WORK_TREE");
    return repository && !work_tree;
}

// What a git command writes over the work tree: the pathspecs it names (as written, relative to
// its folder), all of it, every untracked file, or the files whose changes are staged; none when
// it leaves the work tree's files alone. A soft or mixed reset writes no file.
struct Discards {
    std::vector<std::string> pathspecs;
    bool whole_tree = false;
    bool untracked = false;
    bool staged = false;
};

// What `git checkout-index` writes from the index: every file the index holds below the folder it
// runs in (`-a`, `--all`), which the index alone tells, so they are matched there as every path
// below; else the paths after its options. None read from standard input (`--stdin`, which the
// line does not show) or written elsewhere (`--prefix`, `--temp`).
constexpr std::string_view kWholeIndexPathspec = ":(glob)**";

std::optional<Discards> checked_out_from_index(const AnalysedCommand& cmd) {
    bool all = false;
    bool after = false;
    std::vector<std::string> paths;
    for (const auto& word : cmd.args) {
        const std::string& text = word.text;
        if (after) {
            if (!text.empty()) add_unique(paths, text);
        } else if (text == "--") {
            after = true;
        } else if (text == "--stdin" || text == "--temp" || text.starts_with("--prefix")) {
            return std::nullopt;
        } else if (text == "--all" || (text.starts_with('-') && !text.starts_with("--") && text.find('a') != std::string::npos)) {
            all = true;
        } else if (!text.empty() && !text.starts_with('-')) {
            add_unique(paths, text);
        }
    }
    if (all) return Discards{{std::string(kWholeIndexPathspec)}};
    if (paths.empty()) return std::nullopt;
    return Discards{std::move(paths)};
}

std::optional<Discards> git_discards(const AnalysedCommand& cmd) {
    if (cmd.name != "git" || !cmd.git_subcommand || refuses_pathspec_options(cmd)) return std::nullopt;
    const std::string& sub = *cmd.git_subcommand;
    const Discards whole{{}, true, false};
    if (reads_pathspecs_from_file(cmd)) return std::nullopt;
    // Paths put back, from HEAD, the index or a commit: those paths alone.
    if (sub == "checkout") {
        if (auto paths = checked_out_paths(cmd); !paths.empty()) return Discards{std::move(paths)};
    }
    if (sub == "restore") {
        if (has_arg(cmd, "--staged") && !has_arg(cmd, "--worktree") && !has_short_flag(cmd, 'W')) return std::nullopt;
        auto paths = restored_paths(cmd);
        if (paths.empty()) return std::nullopt;
        return Discards{std::move(paths)};
    }
    if (sub == "checkout-index") return checked_out_from_index(cmd);
    if (git_writes_from_history(cmd)) return whole;
    if (sub == "stash") {
        if (cmd.args.empty()) return whole;
        const std::string& verb = cmd.args.front().text;
        // `git stash -- f` and `git stash -q` are a push; `save` takes a message, never a path.
        if (verb != "push" && verb != "save" && !verb.starts_with('-')) return std::nullopt;
        // `--staged` takes out of the work tree every file whose changes are staged, and those
        // alone, pathspecs or none (git reads them for what it saves, not for what it takes out):
        // which files they are, the line does not show.
        if (has_arg(cmd, "--staged") || has_short_flag(cmd, 'S')) return Discards{{}, false, false, true};
        if (verb == "save") return whole;
        auto paths = stashed_paths(cmd);
        if (paths.empty()) return whole;
        return Discards{std::move(paths)};
    }
    if (sub == "reset") {
        if (!has_arg(cmd, "--hard") && !has_arg(cmd, "--merge") && !has_arg(cmd, "--keep")) return std::nullopt;
        // Git refuses a hard reset with paths ("Cannot do hard reset with paths"): past a commit, a
        // second plain word or any after `--` is one.
        if (!words_after_dashes(cmd).empty() || plain_words(cmd).size() > 1) return std::nullopt;
        return whole;
    }
    if (sub == "clean") {
        if (!has_short_flag(cmd, 'f') && !has_arg(cmd, "--force")) return std::nullopt;
        if (has_short_flag(cmd, 'n') || has_arg(cmd, "--dry-run")) return std::nullopt;
        // `git clean -f notes.txt` removes that file alone; only a bare clean takes every untracked one.
        auto paths = words_after_dashes(cmd);
        if (paths.empty()) paths = plain_words(cmd);
        const Discards untracked{{}, false, true};
        if (paths.empty()) return untracked;
        // The untracked files a pattern matched are gone when the call is reported, and git kept
        // no record of them: every deletion near the call may be one, as for a bare clean.
        const bool literal = has_option(pathspec_options(cmd), "--literal-pathspecs");
        const bool noglob = has_option(pathspec_options(cmd), "--noglob-pathspecs");
        const bool patterned = std::any_of(paths.begin(), paths.end(), [&](const std::string& word) {
            return !literal && (word.starts_with(':') || (!noglob && util::glob::is_pathspec_pattern(word)));
        });
        if (patterned) return untracked;
        return Discards{std::move(paths)};
    }
    return std::nullopt;
}

// The pathspecs `git rm` takes out of the index and the work tree: its plain words, and every word
// after `--`. None for a dry run, or pathspecs still to be read from a file.
std::optional<Discards> removed_pathspecs(const AnalysedCommand& cmd) {
    if (cmd.name != "git" || cmd.git_subcommand != "rm" || refuses_pathspec_options(cmd) || reads_pathspecs_from_file(cmd)) {
        return std::nullopt;
    }
    if (has_short_flag(cmd, 'n') || has_arg(cmd, "--dry-run")) return std::nullopt;
    auto paths = plain_words(cmd);
    for (auto& word : words_after_dashes(cmd)) add_unique(paths, std::move(word));
    if (paths.empty()) return std::nullopt;
    return Discards{std::move(paths)};
}

// The magic those options give every pathspec.
util::glob::GlobalPathspecMagic global_pathspec_magic(const std::vector<std::string>& options) {
    return {has_option(options, "--glob-pathspecs"), has_option(options, "--noglob-pathspecs"),
            has_option(options, "--icase-pathspecs")};
}

// Whether git reads one of the pathspecs as a pattern, which names the tracked files matching it
// (`git clean`'s are untracked files, which no pattern reading here lists). Under
// `--literal-pathspecs` every word is the plain path it spells, magic and wildcards alike; a word
// without wildcards names its path whatever magic the options give it.
bool names_by_pattern(const AnalysedCommand& cmd, const Discards& discarded) {
    if (cmd.git_subcommand == "clean") return false;
    const auto options = pathspec_options(cmd);
    if (has_option(options, "--literal-pathspecs")) return false;
    const bool noglob = has_option(options, "--noglob-pathspecs");
    return std::any_of(discarded.pathspecs.begin(), discarded.pathspecs.end(), [&](const std::string& word) {
        return word.starts_with(':') || (!noglob && util::glob::is_pathspec_pattern(word));
    });
}

// Whether git folds the case of the pathspecs (`--icase-pathspecs`): a plain path names the files
// whose path it spells in any case too (`docs/readme.md` puts back `docs/README.md`).
bool folds_case(const AnalysedCommand& cmd, const Discards& discarded) {
    if (cmd.git_subcommand == "clean" || discarded.pathspecs.empty()) return false;
    const auto options = pathspec_options(cmd);
    return has_option(options, "--icase-pathspecs") && !has_option(options, "--literal-pathspecs");
}

// Whether the files the command's pathspecs name are known only by matching them against the
// repository's: git reads one as a pattern, or (for a reader of the repository) reads them below
// the folder it takes for its top.
bool matched_against_repository(const AnalysedCommand& cmd, const Discards& discarded, bool reads_repository) {
    return !discarded.pathspecs.empty() && cmd.git_subcommand != "clean" &&
           (names_by_pattern(cmd, discarded) || (reads_repository && takes_folder_for_top(cmd)));
}

// Whether git refuses the unit whole for one of its pathspecs naming nothing it knows.
bool refused_for_unknown_path(const WalkedCommand& walked, const Discards& discarded, const KnownPath& known) {
    const AnalysedCommand& cmd = walked.command;
    if (!known || discarded.pathspecs.empty() || git_overwrites_from_history(cmd)) return false;
    const std::string& sub = *cmd.git_subcommand;
    if (sub != "checkout" && sub != "restore" && sub != "stash" && sub != "rm") return false;
    if (sub == "rm" && has_arg(cmd, "--ignore-unmatch")) return false;
    return std::any_of(discarded.pathspecs.begin(), discarded.pathspecs.end(), [&](const std::string& word) {
        const auto path = path_from_start(walked, word);
        return path && !known(*path);
    });
}

template <typename Visit>
void for_each_command(std::string_view command, Visit&& visit) {
    for_each_walked_command(command, [&](const WalkedCommand& walked) { visit(walked.command); });
}

// Adds each path word as seen from the line's starting folder; words of a command in a folder the
// walk lost are left out.
void add_from_start(std::vector<std::string>& paths, const WalkedCommand& walked, const std::vector<std::string>& words) {
    for (const auto& word : words)
        if (auto path = path_from_start(walked, word)) add_unique(paths, std::move(*path));
}

}  // namespace

bool rewrites_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || is_git_deletion(cmd) || git_discards(cmd); });
    return found;
}

bool writes_from_git_history(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || git_writes_from_history(cmd); });
    return found;
}

bool overwrites_from_git_history(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || git_overwrites_from_history(cmd); });
    return found;
}

bool forces_git_history_over_local_changes(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || git_forces_history_over_local_changes(cmd); });
    return found;
}

bool stashes_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        found = found || (cmd.git_subcommand == "stash" && !git_writes_from_history(cmd) && git_discards(cmd));
    });
    return found;
}

bool commits_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || cmd.git_subcommand == "commit"; });
    return found;
}

namespace {

bool unit_makes_commits(const AnalysedCommand& cmd) {
    if (cmd.name != "git" || !cmd.git_subcommand) return false;
    const std::string& sub = *cmd.git_subcommand;
    if (sub == "commit" || sub == "rebase" || sub == "am") return true;
    // A squashed merge writes the tree and the index alone: the commit after it is some later
    // command's (git refuses `--squash` beside `--commit`).
    if (sub == "pull") return !has_arg(cmd, "--squash");
    if (sub == "merge") return !has_arg(cmd, "--no-commit") && !has_arg(cmd, "--squash");
    if (sub == "revert" || sub == "cherry-pick") return !has_arg(cmd, "--no-commit") && !has_short_flag(cmd, 'n');
    return false;
}

}  // namespace

bool makes_commits_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || unit_makes_commits(cmd); });
    return found;
}

bool makes_single_parent_commits_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        // A merge makes a commit of two parents or more, or none (a fast-forward moves to commits
        // made before it): every other maker may make one of a single parent.
        found = found || (cmd.git_subcommand != "merge" && unit_makes_commits(cmd));
    });
    return found;
}

bool restores_stash_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        found = found || (cmd.git_subcommand == "stash" && git_writes_from_history(cmd));
    });
    return found;
}

bool reverts_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) { found = found || cmd.git_subcommand == "revert"; });
    return found;
}

std::vector<std::string> git_applied_patches(std::string_view command) {
    std::vector<std::string> patches;
    std::vector<std::string> printed;  // the files the unit before printed (`cat fix.patch | git apply`)
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        const AnalysedCommand& cmd = walked.command;
        std::vector<std::string> piped_in = std::exchange(printed, {});
        if (cmd.name == "cat") {
            add_from_start(printed, walked, plain_words(cmd));
            return;
        }
        if (cmd.git_subcommand != "apply" || !git_writes_from_history(cmd)) return;
        if (walked.piped)
            for (auto& file : piped_in) add_unique(patches, std::move(file));
        // The patches named, and the one read from standard input (`< fix.patch`); the words of
        // other redirections (`2>&1`, `> log`) are none.
        std::vector<std::string> named;
        for (std::size_t k = 0; k < cmd.args.size(); ++k) {
            const ShellWord& word = cmd.args[k];
            const bool redirects = !word.quoted && (word.text.find('<') != std::string::npos ||
                                                    word.text.find('>') != std::string::npos);
            if (redirects) {
                const std::string_view text = word.text;
                const bool input = text.starts_with('<') && !text.starts_with("<<");
                const bool target_follows = text == "<" || text == ">" || text == ">>" || text.ends_with('>');
                if (input && text.size() > 1) named.emplace_back(text.substr(1));
                else if (input && k + 1 < cmd.args.size()) named.push_back(cmd.args[k + 1].text);
                if (target_follows) ++k;
            } else if (!word.text.empty() && !word.text.starts_with('-')) {
                named.push_back(word.text);
            }
        }
        add_from_start(patches, walked, named);
    });
    return patches;
}

bool checks_out_whole_index_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        if (found || cmd.git_subcommand != "checkout-index") return;
        const auto written = checked_out_from_index(cmd);
        found = written && written->pathspecs == std::vector<std::string>{std::string(kWholeIndexPathspec)};
    });
    return found;
}

bool reverses_patch_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        found = found || (cmd.git_subcommand == "apply" && git_writes_from_history(cmd) &&
                          (has_arg(cmd, "--reverse") || has_arg(cmd, "-R") || has_short_flag(cmd, 'R')));
    });
    return found;
}

bool applies_patch_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        found = found || (cmd.git_subcommand == "apply" && git_writes_from_history(cmd));
    });
    return found;
}

std::vector<std::string> git_overwritten_paths(std::string_view command) {
    std::vector<std::string> paths;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        if (!git_overwrites_from_history(walked.command)) return;
        if (auto written = git_discards(walked.command)) add_from_start(paths, walked, written->pathspecs);
    });
    return paths;
}

std::vector<std::optional<std::string>> git_put_back_sources(std::string_view command) {
    std::vector<std::optional<std::string>> sources;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        const auto discarded = git_discards(cmd);
        if (!discarded || discarded->pathspecs.empty() || cmd.git_subcommand == "clean") return;
        std::optional<std::string> source = written_from(cmd);
        // With no source named, `checkout` and `restore` of the work tree alone write the index's
        // content; `restore --staged --worktree` and a stash write HEAD's, and so does `checkout
        // --ours` in a merge or a rebase (`--theirs` writes the other side's: where that differs
        // from HEAD's, nothing is taken back).
        const std::string& sub = *cmd.git_subcommand;
        const bool from_index = sub == "checkout-index" || (sub == "checkout" && !checks_out_conflict_side(cmd)) ||
                                (sub == "restore" && !has_arg(cmd, "--staged") && !has_short_flag(cmd, 'S'));
        if (!source && !from_index) source = "HEAD";
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(std::move(source));
    });
    return sources;
}

std::vector<std::string> git_read_tree_prefixes(std::string_view command) {
    std::vector<std::string> prefixes;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        const AnalysedCommand& cmd = walked.command;
        if (cmd.git_subcommand != "read-tree" || !git_writes_from_history(cmd)) return;
        constexpr std::string_view kPrefix = "--prefix=";
        for (const auto& word : cmd.args)
            if (word.text.starts_with(kPrefix) && word.text.size() > kPrefix.size()) add_unique(prefixes, word.text.substr(kPrefix.size()));
    });
    return prefixes;
}

bool stashes_staged_with_git(std::string_view command) {
    bool found = false;
    for_each_command(command, [&](const AnalysedCommand& cmd) {
        if (found || cmd.git_subcommand != "stash") return;
        const auto discarded = git_discards(cmd);
        found = discarded && discarded->staged;
    });
    return found;
}

std::vector<std::string> git_discarded_paths_in_command(std::string_view command, const KnownPath& known) {
    std::vector<std::string> paths;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        auto discarded = git_discards(walked.command);
        if (!discarded || matched_against_repository(walked.command, *discarded, bool(known))) return;
        if (refused_for_unknown_path(walked, *discarded, known)) return;
        if (discarded->whole_tree) add_unique(paths, std::string(kWholeWorkTreeWord));
        if (discarded->untracked) add_unique(paths, std::string(kUntrackedFilesWord));
        add_from_start(paths, walked, discarded->pathspecs);
    });
    return paths;
}

std::vector<DiscardedPathspecs> git_discarded_pathspecs(std::string_view command) {
    std::vector<DiscardedPathspecs> sets;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        const AnalysedCommand& cmd = walked.command;
        auto discarded = git_discards(cmd);
        if (!discarded) discarded = removed_pathspecs(cmd);
        if (!discarded || !walked.folder) return;
        if (!matched_against_repository(cmd, *discarded, true) && !folds_case(cmd, *discarded)) return;
        const std::string folder = joined_folder(*walked.folder, cmd.git_folder);
        const auto magic = global_pathspec_magic(pathspec_options(cmd));
        DiscardedPathspecs set;
        // Below the folder git takes for its top, a pathspec is read there as written.
        if (takes_folder_for_top(cmd)) set.top = folder;
        for (const auto& word : discarded->pathspecs) {
            const std::string spec = util::glob::pathspec_with_global_magic(word, magic);
            set.pathspecs.push_back(set.top ? spec : util::glob::pathspec_seen_from(spec, folder));
        }
        set.source = written_from(cmd);
        set.source_alone = set.source && cmd.git_subcommand == "checkout";
        set.each_must_match = cmd.git_subcommand != "rm" || !has_arg(cmd, "--ignore-unmatch");
        sets.push_back(std::move(set));
    });
    return sets;
}

std::vector<std::string> deleted_paths_in_command(std::string_view command, const KnownPath& known) {
    std::vector<std::string> paths;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        const AnalysedCommand& cmd = walked.command;
        if (cmd.name == "find") {
            const bool deletes = std::any_of(cmd.args.begin(), cmd.args.end(), [](const ShellWord& w) { return w.text == "-delete"; });
            if (!deletes) return;
            std::vector<std::string> roots;
            for (const auto& word : cmd.args) {
                if (word.text.starts_with('-') || word.text.starts_with('(') || word.text.starts_with('!')) break;
                if (!word.text.empty()) roots.push_back(word.text);
            }
            add_from_start(paths, walked, roots);
            return;
        }
        if (!is_git_deletion(cmd) && std::find(kDeleteCommands.begin(), kDeleteCommands.end(), cmd.name) == kDeleteCommands.end()) {
            return;
        }
        // Which files such a `git rm` takes is read by matching its pathspecs (`git_discarded_pathspecs`).
        if (const auto removed = removed_pathspecs(cmd);
            removed && (matched_against_repository(cmd, *removed, bool(known)) || refused_for_unknown_path(walked, *removed, known))) {
            return;
        }
        add_from_start(paths, walked, plain_words(cmd));
    });
    return paths;
}

std::vector<std::string> path_words_in_folders(std::string_view command) {
    std::vector<std::string> paths;
    for_each_walked_command(command, [&](const WalkedCommand& walked) {
        if (!walked.folder || (walked.folder->empty() && walked.command.git_folder.empty())) return;
        add_from_start(paths, walked, plain_words(walked.command));
    });
    return paths;
}

}  // namespace kestrune::services::risk
