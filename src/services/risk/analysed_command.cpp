/*
 * Finds the command a shell line really runs, behind assignments, redirections and wrappers such
 * as sudo, env or docker exec. Text is split into words, and a Reader walks them from left to
 * right, peeling off one wrapper per turn until a plain command or git ends the walk. Git gets its
 * own reading, because its options before the subcommand can change the folder it works in. Where
 * an option is not known, the reader gives up, since it cannot tell which word the command is.
 */
#include "services/risk/analysed_command.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

constexpr std::array<std::string_view, 4> kScriptEndings = {".exe", ".cmd", ".bat", ".ps1"};
constexpr std::array<std::string_view, 6> kSudoFlags = {"-n", "-E", "-H", "-S", "-k", "--"};
// Each of these uses up the next word as its value, while those in kExecFlags stand alone. An
// option in neither list makes pass_exec fail, as it is unclear whether a value follows.
constexpr std::array<std::string_view, 10> kExecValueOptions = {"-u",    "-e",     "-w",        "-n",          "-c",
                                                                "--env", "--user", "--workdir", "--namespace", "--container"};
constexpr std::array<std::string_view, 12> kExecFlags = {"-i",    "-t",     "-d",       "-T",       "-I",           "-it",
                                                         "-ti",   "--tty",  "--detach", "--no-tty", "--privileged", "--interactive"};

// Git's options before its subcommand, as git(1) lists them. These take a value, glued after '='
// or as the next word.
constexpr std::array<std::string_view, 6> kGitValueOptions = {"--git-dir",      "--work-tree",  "--namespace",
                                                             "--super-prefix", "--config-env", "--attr-source"};
// These stand alone. Any other option (`--version`, `--help`, `--exec-path` without a value,
// `--html-path`, `--list-cmds=…`) prints something and runs no subcommand.
constexpr std::array<std::string_view, 13> kGitFlags = {
    "-p",          "--paginate",         "-P",
    "--no-pager",  "--bare",             "--no-replace-objects",
    "--literal-pathspecs", "--glob-pathspecs", "--noglob-pathspecs",
    "--icase-pathspecs",   "--no-optional-locks", "--no-lazy-fetch",
    "--no-advice"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Redirection words: optional digits and '&' then an operator; a quoted word only when it starts
// with the operator itself. Returns whether the word is one, and whether its target is the next
// word (nothing follows the operator inside this one).
struct Redirection {
    bool is = false;
    bool target_follows = false;
};

// `2>` has one digit and then an operator that ends the word, so the target is the next word;
// `2>&1` goes on after `>&`, so its target is inside. Words of digits alone, such as `123`, are
// not redirections.
Redirection read_redirection(const ShellWord& word) {
    const std::string_view text = word.text;
    std::size_t p = 0;
    while (p < text.size() && (is_ascii_digit(text[p]) || text[p] == '&')) ++p;
    if (p >= text.size() || (text[p] != '<' && text[p] != '>')) return {};
    if (word.quoted && p != 0) return {};
    const std::string_view rest = text.substr(p);
    std::size_t op = 1;
    // Longest operator first: `<<<` also starts with `<<`, and would otherwise be taken as `<<`
    // with a target inside the word.
    if (rest.starts_with("<<<")) op = 3;
    else if (rest.starts_with("<<") || rest.starts_with(">>") || rest.starts_with(">&")) op = 2;
    return {true, rest.size() == op};
}

// Serves one run only, as run() moves out both the arguments and the result. Each pass_ method
// starts with pos_ on the wrapper's name and, on true, leaves it where the inner command should
// start, possibly at the end; false means that place could not be found.
class Reader {
public:
    explicit Reader(std::vector<ShellWord>& words) : words_(words) {}

    // `FOO=1 sudo -u root env A=b git -C repo status` collects the assignments FOO and A, the
    // wrappers sudo and env, the git folder `repo` and the subcommand `status`.
    AnalysedCommand run() {
        while (true) {
            skip_redirections();
            // Reached when nothing but assignments, redirections or wrappers was there, so there
            // is no name to report.
            if (at_end()) return gave_up({});
            const ShellWord& word = words_[pos_];
            if (word.assignment_shaped && is_assignment_word(word.text)) {
                result_.assignments.push_back(split_assignment(word.text));
                ++pos_;
                continue;
            }
            const std::string name = command_name(word.text);
            if (name == "env") {
                if (!pass_env_options()) return gave_up(name);
            } else if (name == "sudo" || name == "doas") {
                if (!pass_sudo_options()) return gave_up(name);
            } else if (name == "time" || name == "nohup" || name == "command" || name == "builtin") {
                ++pos_;
                // Options of these wrappers are not read, so one ends the reading. A missing
                // command is left to the next turn, which gives up with an empty name.
                if (!at_end() && words_[pos_].text.starts_with('-')) return gave_up(name);
            } else if (name == "exec") {
                // The shell runs the command in its own place; with redirections alone it runs none.
                ++pos_;
                // The look ahead also proves that pos_ is inside the list, which the index after
                // it relies on.
                if (!command_word_follows() || words_[pos_].text.starts_with('-')) return gave_up(name);
            } else if (name == "docker" || name == "podman" || name == "kubectl") {
                if (!pass_exec()) return gave_up(name);
            } else if (name == "git") {
                return read_git(word, name);
            } else {
                result_.name = name;
                // Everything after the name is moved, later redirections included. `word` itself
                // is not, so it can still be compared below: `/usr/bin/ls` and `LS` both give the
                // name `ls` but are not bare.
                result_.args.assign(std::make_move_iterator(words_.begin() + static_cast<std::ptrdiff_t>(pos_) + 1),
                                   std::make_move_iterator(words_.end()));
                result_.has_command = true;
                result_.bare = word.text == name;
                return std::move(result_);
            }
            result_.wrappers.push_back(name);
        }
    }

private:
    // pos_ can pass the end by one, when a last word such as `>` or `-u` steps over a target or
    // value that is not there; hence >= and not ==.
    bool at_end() const { return pos_ >= words_.size(); }
    bool word_is(std::size_t k, std::string_view text) const { return k < words_.size() && words_[k].text == text; }

    // Whether a word other than redirections is left.
    bool command_word_follows() const {
        std::size_t k = pos_;
        while (k < words_.size()) {
            const auto redirection = read_redirection(words_[k]);
            if (!redirection.is) return true;
            k += redirection.target_follows ? 2 : 1;
        }
        return false;
    }

    void skip_redirections() {
        while (!at_end()) {
            const auto redirection = read_redirection(words_[pos_]);
            if (!redirection.is) return;
            pos_ += redirection.target_follows ? 2 : 1;
        }
    }

    // At "env": its assignments and options, then the command it runs.
    bool pass_env_options() {
        // `-u` moves on once here and once in the loop header, which skips the variable's name. In
        // `env -i A=1 -u HOME make` this records A and stops on `make`. Assignments are judged by
        // text alone, without the word's assignment_shaped flag that run() asks for.
        for (++pos_; !at_end(); ++pos_) {
            const std::string& text = words_[pos_].text;
            if (is_assignment_word(text)) result_.assignments.push_back(split_assignment(text));
            else if (text == "-" || text == "-i" || text == "--") continue;
            else if (text == "-u") ++pos_;
            else if (text.starts_with('-')) return false;
            else break;
        }
        return true;
    }

    // Stops at the first word that is not an option. An assignment there, as in `sudo A=1 make`,
    // is left to the next turn of run().
    bool pass_sudo_options() {
        for (++pos_; !at_end(); ++pos_) {
            const std::string& text = words_[pos_].text;
            if (text.empty()) break;
            if (one_of(text, kSudoFlags)) continue;
            if (text == "-u") ++pos_;
            else if (text.starts_with('-')) return false;
            else break;
        }
        return true;
    }

    // At docker/podman/kubectl: only `exec` (optionally after `container` or `compose`) runs a
    // command we can read; the command starts after the container word or after "--".
    bool pass_exec() {
        ++pos_;
        if (word_is(pos_, "exec")) ++pos_;
        else if ((word_is(pos_, "container") || word_is(pos_, "compose")) && word_is(pos_ + 1, "exec")) pos_ += 2;
        else return false;
        // The first plain word is the container and the second starts the command. Options are
        // still read in between, so `kubectl exec pod -c app -- ls` passes `pod`, steps over `-c
        // app` and stops after `--` on `ls`.
        bool container_seen = false;
        while (!at_end()) {
            const std::string& text = words_[pos_].text;
            if (one_of(text, kExecValueOptions)) pos_ += 2;
            else if (one_of(text, kExecFlags)) ++pos_;
            else if (text == "--") { ++pos_; return true; }
            else if (text.starts_with('-')) return false;
            else if (container_seen) return true;
            else { container_seen = true; ++pos_; }
        }
        return true;
    }

    // `git -C a -C b --git-dir=x status -s` gives the folder `a/b`, the git dir `x`, the
    // subcommand `status` and the argument `-s`. An option whose value is missing gives up.
    AnalysedCommand read_git(const ShellWord& word, const std::string& name) {
        std::size_t k = pos_ + 1;
        for (; k < words_.size(); ++k) {
            const std::string& text = words_[k].text;
            if (!text.starts_with('-')) break;
            if (text == "-C") {
                if (++k >= words_.size()) return gave_up(name);
                result_.git_folder = joined_folder(result_.git_folder, words_[k].text);
            } else if (text == "-c") {
                if (++k >= words_.size()) return gave_up(name);
            } else if (one_of(text, kGitFlags) || text.starts_with("--exec-path=")) {
                if (text.ends_with("-pathspecs")) result_.git_pathspec_options.push_back(text);
                continue;
            } else if (one_of(text, kGitValueOptions)) {
                if (++k >= words_.size()) return gave_up(name);
                note_git_place(text, words_[k].text);
            } else if (const auto eq = text.find('='); eq == std::string::npos || !one_of(std::string_view(text).substr(0, eq), kGitValueOptions)) {
                return gave_up(name);
            } else {
                // Both parts are temporaries that last until the call returns, and note_git_place
                // copies the value it keeps.
                note_git_place(text.substr(0, eq), text.substr(eq + 1));
            }
        }
        // Plain `git` or `git --no-pager` has no subcommand, yet still counts as a command below.
        if (k < words_.size()) {
            result_.git_subcommand = words_[k].text;
            result_.args.assign(std::make_move_iterator(words_.begin() + static_cast<std::ptrdiff_t>(k) + 1),
                                std::make_move_iterator(words_.end()));
        }
        result_.name = name;
        result_.has_command = true;
        result_.bare = word.text == "git";
        return std::move(result_);
    }

    // The other value options are accepted, but their values are not kept. A repeated option
    // overwrites the earlier value.
    void note_git_place(std::string_view option, const std::string& value) {
        if (option == "--git-dir") result_.git_dir = value;
        else if (option == "--work-tree") result_.git_work_tree = value;
    }

    // Starts from an empty result, so assignments and wrappers gathered so far are not handed out
    // with a reading that failed.
    static AnalysedCommand gave_up(std::string name) {
        AnalysedCommand none;
        none.name = std::move(name);
        return none;
    }

    // The arguments are moved out of it when the reading ends.
    std::vector<ShellWord>& words_;
    std::size_t pos_ = 0;
    AnalysedCommand result_;
};

}  // namespace

// Works on text alone: `a` with `b` gives `a/b`, an absolute `/b` replaces the folder, `.` leaves
// it as it was, and `..` is appended without being resolved.
std::string joined_folder(std::string_view folder, std::string_view path) {
    if (path.empty() || path == ".") return std::string(folder);
    if (folder.empty() || folder == "." || path.starts_with('/')) return std::string(path);
    std::string joined(folder);
    if (!joined.ends_with('/')) joined += '/';
    joined += path;
    return joined;
}

// `C:\Tools\Git.EXE` loses its folders, becomes `git.exe` and then `git`. Lower case comes first
// because the endings are matched in lower case. One ending at most is removed, so `a.exe.cmd`
// gives `a.exe`.
std::string command_name(std::string_view word_text) {
    if (const auto cut = word_text.find_last_of("/\\"); cut != std::string_view::npos) word_text.remove_prefix(cut + 1);
    const bool ascii = std::all_of(word_text.begin(), word_text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string name = ascii ? util::text::to_lower_ascii(word_text) : util::to_lower_unicode(word_text);
    if ((ascii ? name.size() : util::text::count_chars(name)) > 3) {
        const std::string_view view = name;
        for (const auto ending : kScriptEndings) {
            if (view.ends_with(ending)) {
                name.resize(name.size() - ending.size());
                // Needed for more than speed: `view` still has the length from before the resize
                // and must not be searched again.
                break;
            }
        }
    }
    return name;
}

// `A_1=x` passes; `=x`, `2A=x` and `A-B=x` do not. The test for an '=' at the start also keeps
// front() from being called on an empty name.
bool is_assignment_word(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const std::string_view name = text.substr(0, eq);
    if (is_ascii_digit(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_';
    });
}

// Cuts at the first '=', so `A=b=c` gives `A` and `b=c`.
std::pair<std::string, std::string> split_assignment(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

// The reader moves words out of its list, so a caller's constant list is copied first.
AnalysedCommand analyse_command(const std::vector<ShellWord>& words) {
    std::vector<ShellWord> copy = words;
    return Reader(copy).run();
}

AnalysedCommand analyse_command(std::vector<ShellWord>&& words) { return Reader(words).run(); }

// The fresh word list binds to the overload that takes it by rvalue, so it is read without a copy.
AnalysedCommand analyse_unit(std::string_view unit_text) {
    // The comment-free view of a text without '#' is the text itself.
    if (unit_text.find('#') == std::string_view::npos) return analyse_command(shell_words(unit_text));
    return analyse_command(shell_words(shell_text_view(unit_text, false)));
}

}  // namespace kestrune::services::risk
