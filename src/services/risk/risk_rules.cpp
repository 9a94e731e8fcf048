/*
 * Judges one shell unit by two questions: where its text reads and writes, and whether its parsed
 * command has a known harmless form. is_simple_unit answers the first from the text, putting
 * redirection and tee targets through one path rule. is_benign_command answers the second, trying
 * is_read_only_command first. Neither is enough alone, since `tee` passes the command test
 * whatever file it names, so a caller must ask both, as unit_not_benign does. read_unit keeps both
 * inputs together for reuse within a scan. The git, gh and path checks use allow-lists: an
 * unfamiliar option or character means refusal.
 */
#include "services/risk/risk_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "services/risk/shell_words.hpp"
#include "util/case_map.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::risk {

namespace {

using util::text::char_at;

// Entries must be lower case, because is_document_extension lower-cases its input before
// comparing.
constexpr std::array<std::string_view, 7> kDocumentExtensions = {"md", "txt", "log", "csv", "tsv", "rst", "adoc"};
constexpr std::array<std::string_view, 3> kDeviceSinks = {"/dev/stdout", "/dev/stderr", "/dev/null"};
// Folders that hold the repository, its hooks or an agent's configuration: never a harmless target.
constexpr std::array<std::string_view, 6> kGuardedFolders = {".husky", ".kestrune", ".claude", ".cursor", ".gemini", ".."};
// Files agents read as instructions; only these exact spellings are guarded.
constexpr std::array<std::string_view, 3> kInstructionFiles = {"claude.md", "agents.md", "gemini.md"};
constexpr std::array<std::string_view, 7> kSimpleReaders = {"wc", "ls", "grep", "head", "tail", "diff", "cat"};
constexpr std::array<std::string_view, 14> kGitViewFlags = {
    "-p",         "--all",      "--stat",    "--patch",     "--graph",     "--oneline",   "--numstat",
    "--no-patch", "--decorate", "--no-color", "--name-only", "--shortstat", "--name-status", "--color=never"};
// Each prefix includes the '=', so `--author=ann` is accepted while `--author ann` is refused as
// an unknown option.
constexpr std::array<std::string_view, 6> kGitViewValueOptions = {"--format=", "--pretty=", "--since=",
                                                                  "--until=",  "--author=", "--grep="};
constexpr std::array<std::string_view, 7> kGhValueOptions = {"-t", "-b", "--title", "--body", "--label", "--base", "--head"};

// Exact, case-sensitive comparison; a caller that wants to ignore case must fold the text first.
template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit); }

// DOS device names, which some file systems the project may be checked out on treat as devices.
bool is_device_stem(std::string_view stem) {
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    // Matches com1 to com9 and lpt1 to lpt9; the length test comes first, so stem[3] exists when
    // it is read.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// Output redirection targets in the quote-free view, left to right ("&2" for a descriptor).
std::vector<std::string> redirection_targets(std::string_view view) {
    // For `make > out.txt 2>&1` the result is "out.txt" and "&1".
    std::vector<std::string> targets;
    std::size_t i = 0;
    while ((i = view.find('>', i)) != std::string_view::npos) {
        ++i;
        // Descriptor copies and closes (`>&1`, `>&-`) keep their '&', which is how
        // target_is_harmless tells them from a file named "1".
        if (i + 1 < view.size() && view[i] == '&' && (is_ascii_digit(view[i + 1]) || view[i + 1] == '-')) {
            std::size_t end = i + 1;
            while (end < view.size() && (is_ascii_digit(view[end]) || view[end] == '-')) ++end;
            targets.emplace_back(view.substr(i, end - i));
            i = end;
            continue;
        }
        // Steps over the second character of `>>`, `>|` or `>&`; otherwise it would be taken for
        // part of the target or for another redirection.
        if (i < view.size() && (view[i] == '>' || view[i] == '|' || view[i] == '&')) ++i;
        while (i < view.size()) {
            const auto ch = char_at(view, i);
            if (!is_shell_space(ch.value)) break;
            i += ch.length;
        }
        const std::size_t start = i;
        while (i < view.size()) {
            const auto ch = char_at(view, i);
            if (starts_shell_word_after(ch.value)) break;
            i += ch.length;
        }
        // A '>' with nothing after it yields an empty target, which is_document_path refuses, so
        // the unit is not simple.
        targets.emplace_back(view.substr(start, i - start));
    }
    return targets;
}

// Whether any word could read "tee" once quotes and escapes are gone. Only ASCII letters lower-case
// to 't' and 'e', so an ASCII comparison sees every spelling a full lower-casing would.
bool may_name_tee(std::string_view text) {
    // This is a cheap filter that looks for the letters anywhere: "committee" passes too and
    // merely costs the full word split, while `t\e"e"` is still caught. A false answer lets
    // is_simple_unit skip the target checks, so it must not miss a spelling.
    static constexpr std::string_view kTee = "tee";
    std::size_t matched = 0;
    for (const char c : text) {
        if (c == '\'' || c == '"' || c == '\\') continue;
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == kTee[matched]) {
            if (++matched == kTee.size()) return true;
        } else {
            // After a mismatch a 't' may itself begin the word: in "ttee" the second 't' restarts
            // the count at 1 and the match still completes.
            matched = lower == kTee[0] ? 1 : 0;
        }
    }
    return false;
}

// The words after the first `tee` that are not options (empty words included).
std::vector<std::string> tee_targets(std::string_view text) {
    std::vector<std::string> targets;
    if (!may_name_tee(text)) return targets;
    const auto words = shell_words(shell_text_view(text, false));
    const auto tee = std::find_if(words.begin(), words.end(), [](const ShellWord& w) { return command_name(w.text) == "tee"; });
    if (tee == words.end()) return targets;
    for (auto it = std::next(tee); it != words.end(); ++it) {
        // Empty words are kept on purpose: the path rule refuses them, whereas dropping one would
        // hide a target that cannot be judged.
        if (!it->text.starts_with('-')) targets.push_back(it->text);
    }
    return targets;
}

// A document file inside the project, named plainly (compared exactly as typed).
bool is_document_path(std::string_view target) {
    if (target.empty() || target.front() == '/' || target.back() == '.') return false;
    // The character list rules out anything the shell would expand or split, so `~/a.md`,
    // `$DIR/a.md` and `*.md` are refused along with spaces and non-ASCII names.
    const bool plain_chars = std::all_of(target.begin(), target.end(), [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_';
    });
    if (!plain_chars) return false;
    std::string_view last;
    // The bound is `<=` so that a trailing slash gives one last empty component: "docs/" is
    // refused there, just as "a//b.md" is at its middle.
    for (std::size_t start = 0; start <= target.size();) {
        const std::size_t slash = std::min(target.find('/', start), target.size());
        const std::string_view component = target.substr(start, slash - start);
        // The prefix test covers `.github` and `.gitignore` as well as `.git`, at whatever depth
        // the component stands.
        if (component.empty() || component.starts_with(".git") || one_of(component, kGuardedFolders)) return false;
        // The stem ends at the first dot, so "nul.tar.md" counts as the device "nul".
        if (is_device_stem(component.substr(0, component.find('.')))) return false;
        last = component;
        start = slash + 1;
    }
    if (one_of(last, kInstructionFiles)) return false;
    // Searching the whole path is enough: for "a.md/file" the text after the last dot is
    // "md/file", which is no listed extension.
    const auto dot = target.rfind('.');
    return dot != std::string_view::npos && is_document_extension(target.substr(dot + 1));
}

bool target_is_harmless(std::string_view target) {
    if (one_of(target, kDeviceSinks)) return true;
    // Forms such as "&2" and "&-" open no file. A lone '&' falls through to the path rule, which
    // refuses the character.
    if (target.size() > 1 && target.front() == '&') {
        const auto rest = target.substr(1);
        return std::all_of(rest.begin(), rest.end(), [](char c) { return is_ascii_digit(c) || c == '-'; });
    }
    return is_document_path(target);
}

// Any input redirection other than a heredoc: '<' alone, '<&', '<(' or a here-string '<<<'.
bool reads_by_redirection(std::string_view view) {
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (view[i] != '<') continue;
        if (i + 1 >= view.size() || view[i + 1] != '<') return true;
        if (i + 2 < view.size() && view[i + 2] == '<') return true;
        // Skips the second '<' of a heredoc operator; without this `<<EOF` would be seen again as
        // a lone '<' and refused.
        ++i;
    }
    return false;
}

// An assignment or a wrapper in front can change what a familiar name does, so the name is relied
// on only without them.
bool typed_plainly(const AnalysedCommand& cmd) {
    return cmd.has_command && cmd.bare && cmd.wrappers.empty() && cmd.assignments.empty();
}

}  // namespace

// The lower-cased string is a temporary that lives until the comparison ends; nothing may keep a
// view of it.
bool is_document_extension(std::string_view ext) { return one_of(util::to_lower_unicode(ext), kDocumentExtensions); }

bool is_simple_unit(std::string_view text) {
    // The raw text is searched, so an opener inside quotes or a comment also makes the unit not
    // simple.
    for (const std::string_view opener : {"$(", "`", "<(", ">("}) {
        if (text.find(opener) != std::string_view::npos) return false;
    }
    // Without '<' or '>' nothing is redirected; only a tee can still write.
    if (util::text::find_any_byte(text, "<>") == std::string_view::npos && !may_name_tee(text)) return true;
    const std::string view = shell_text_view(text, true);
    auto targets = redirection_targets(view);
    auto tees = tee_targets(text);
    targets.insert(targets.end(), std::make_move_iterator(tees.begin()), std::make_move_iterator(tees.end()));
    // An empty list passes: `cat < notes.md` has no write target and is refused by the input check
    // below, whereas `cat <<EOF > out.md` passes both.
    if (!std::all_of(targets.begin(), targets.end(), [](const std::string& t) { return target_is_harmless(t); })) {
        return false;
    }
    return !reads_by_redirection(view);
}

bool rg_runs_external_program(const std::vector<ShellWord>& args) {
    return std::any_of(args.begin(), args.end(), [](const ShellWord& word) {
        const std::string_view w = word.text;
        // Compressed search and preprocessors make rg start other programs. The `--pre` prefix
        // takes in `--pre=cmd` and `--pre-glob`, and `--pretty` with them.
        if (w == "--search-zip" || w.starts_with("--pre") || w.starts_with("--hostname-bin")) return true;
        // Short options can be clustered, so a 'z' anywhere in the word counts, as in `-nz`.
        return w.starts_with('-') && !w.starts_with("--") && w.find('z') != std::string_view::npos;
    });
}

bool is_sed_print_only(const std::vector<ShellWord>& args) {
    bool print_only = false;
    for (const auto& word : args) {
        if (word.text.starts_with('-')) {
            if (word.text != "-n") return false;
            print_only = true;
            continue;
        }
        // The first word that is not an option is the script, and it decides the result: `-n 1,5p`
        // passes, `1,5p` without an earlier `-n` does not. The few characters allowed leave no way
        // to spell sed's `w`, `e` or `s` commands.
        const std::string_view script = word.text;
        const bool plain = !script.empty() && std::all_of(script.begin(), script.end(), [](char c) {
            return is_ascii_digit(c) || c == '$' || c == ',' || c == ';' || c == 'p';
        });
        return plain && print_only;
    }
    return false;
}

bool is_read_only_git_view(const std::vector<ShellWord>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view w = args[i].text;
        if (!w.starts_with('-')) continue;
        if (w == "-") return false;
        if (w == "--") return true;
        if (w == "-n") {
            // The count is checked before it is skipped, so `-n` cannot hide an option behind it.
            if (i + 1 >= args.size() || !all_digits(args[i + 1].text)) return false;
            ++i;
            continue;
        }
        if (all_digits(w.substr(1)) || one_of(w, kGitViewFlags)) continue;
        if (std::any_of(kGitViewValueOptions.begin(), kGitViewValueOptions.end(),
                        [&](std::string_view prefix) { return w.starts_with(prefix); })) {
            continue;
        }
        // Unlisted options refuse even when harmless, such as `--short`, because others write
        // files, such as `--output=`.
        return false;
    }
    return true;
}

bool is_benign_gh_command(const std::vector<ShellWord>& args) {
    if (args.size() < 2) return false;
    const std::string_view group = args[0].text, action = args[1].text;
    if (group != "pr" && group != "issue" && group != "release") return false;
    if (action != "create" && action != "edit" && action != "comment") return false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view w = args[i].text;
        const std::string_view option = w.substr(0, w.find('='));
        if (option == "--draft") continue;
        if (one_of(option, kGhValueOptions)) {
            // `--title=x` carries its own value; `--title x` uses up the next word, which is free
            // text and is not judged. A missing value refuses.
            if (w.find('=') != std::string_view::npos) continue;
            if (++i >= args.size()) return false;
            continue;
        }
        // Catches options that are not listed, such as `--body-file`, which would send a file's
        // content.
        if (w.starts_with('-')) return false;
        const bool name_like = std::all_of(w.begin(), w.end(), [](char c) {
            return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
        });
        if (!name_like) return false;
    }
    return true;
}

bool is_benign_git_record(const std::vector<ShellWord>& args, bool tag) {
    bool tag_named = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view w = args[i].text;
        if (w == "-m") {
            if (++i >= args.size()) return false;
            continue;
        }
        if (w == "-a" || w == "-s" || (tag && w == "-f")) continue;
        // Clusters of a, m and s, such as `-am`. A final 'm' takes the next word as the message;
        // in `-mas` the message is already "as", so no word is skipped.
        const bool cluster = w.size() >= 3 && w[0] == '-' && w[1] != '-' &&
                             std::all_of(w.begin() + 1, w.end(), [](char c) { return c == 'a' || c == 'm' || c == 's'; });
        if (cluster) {
            if (w.back() == 'm' && ++i >= args.size()) return false;
            continue;
        }
        if (w == "--allow-empty" || w == "--no-edit" || w == "--amend") continue;
        if (w.starts_with('-')) return false;
        // A commit may name no plain word, as that would be a path. A tag may have one, its name:
        // `v1.2` passes, `v1.2 HEAD~1` does not.
        if (!tag || tag_named) return false;
        tag_named = true;
    }
    return true;
}

bool is_read_only_command(const AnalysedCommand& cmd) {
    if (!typed_plainly(cmd)) return false;
    // Applies to every command but git, before the lists are consulted, so `wc -c notes.md` is not
    // read-only here.
    if (cmd.name != "git" &&
        std::any_of(cmd.args.begin(), cmd.args.end(), [](const ShellWord& w) { return w.text == "-c"; })) {
        return false;
    }
    if (cmd.name == "rg") return !rg_runs_external_program(cmd.args);
    if (one_of(std::string_view(cmd.name), kSimpleReaders)) return true;
    if (cmd.name == "sed") return is_sed_print_only(cmd.args);
    if (cmd.name == "git") {
        const auto& sub = cmd.git_subcommand;
        if (!sub || (*sub != "status" && *sub != "show" && *sub != "diff" && *sub != "log")) return false;
        return is_read_only_git_view(cmd.args);
    }
    return false;
}

bool is_benign_command(const AnalysedCommand& cmd) {
    if (is_read_only_command(cmd)) return true;
    if (!typed_plainly(cmd)) return false;
    // Arguments are not looked at: the files tee writes are judged by is_simple_unit.
    if (cmd.name == "tee" || cmd.name == "echo" || cmd.name == "printf") return true;
    if (cmd.name == "gh") return is_benign_gh_command(cmd.args);
    if (cmd.name == "git" && cmd.git_subcommand) {
        if (*cmd.git_subcommand == "tag") return is_benign_git_record(cmd.args, true);
        if (*cmd.git_subcommand == "commit") return is_benign_git_record(cmd.args, false);
    }
    return false;
}

UnitReading read_unit(std::string_view text) {
    UnitReading reading;
    reading.has_hash = text.find('#') != std::string_view::npos;
    // The comment-free view of a text without '#' is the text itself.
    auto words = reading.has_hash ? shell_words(shell_text_view(text, false)) : shell_words(text);
    // Must be copied before the words are moved into analyse_command; a text without words leaves
    // it empty.
    if (!words.empty()) reading.first_word = words.front();
    reading.command = analyse_command(std::move(words));
    reading.simple = is_simple_unit(text);
    return reading;
}

bool unit_not_benign(std::string_view text) {
    // The simple test runs first and spares the parse when it fails. Words come from the text
    // itself, whereas read_unit uses the comment-free view when there is a '#'.
    return !is_simple_unit(text) || !is_benign_command(analyse_command(shell_words(text)));
}

}  // namespace kestrune::services::risk
