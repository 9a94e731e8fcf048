#include "services/hooks/git_aliases.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "services/hooks/git_line_words.hpp"
#include "services/hooks/git_reads.hpp"
#include "services/risk/analysed_command.hpp"
#include "services/risk/command_walk.hpp"
#include "services/risk/shell_words.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kBuiltins[] = {
    "add", "am", "annotate", "apply", "archive", "bisect", "bisect--helper", "blame", "branch", "bugreport",
    "bundle", "cat-file", "check-attr", "check-ignore", "check-mailmap", "check-ref-format", "checkout",
    "checkout--worker", "checkout-index", "cherry", "cherry-pick", "clean", "clone", "column", "commit",
    "commit-graph", "commit-tree", "config", "count-objects", "credential", "credential-cache",
    "credential-cache--daemon", "credential-store", "describe", "diagnose", "diff", "diff-files", "diff-index",
    "diff-tree", "difftool", "env--helper", "fast-export", "fast-import", "fetch", "fetch-pack",
    "fmt-merge-msg", "for-each-ref", "for-each-repo", "format-patch", "fsck", "fsck-objects",
    "fsmonitor--daemon", "gc", "get-tar-commit-id", "grep", "hash-object", "help", "hook", "index-pack", "init",
    "init-db", "interpret-trailers", "log", "ls-files", "ls-remote", "ls-tree", "mailinfo", "mailsplit",
    "maintenance", "merge", "merge-base", "merge-file", "merge-index", "merge-ours", "merge-recursive",
    "merge-recursive-ours", "merge-recursive-theirs", "merge-subtree", "merge-tree", "mktag", "mktree",
    "multi-pack-index", "mv", "name-rev", "notes", "pack-objects", "pack-redundant", "pack-refs", "patch-id",
    "pickaxe", "prune", "prune-packed", "pull", "push", "range-diff", "read-tree", "rebase", "receive-pack",
    "reflog", "remote", "remote-ext", "remote-fd", "repack", "replace", "rerere", "reset", "restore", "rev-list",
    "rev-parse", "revert", "rm", "send-pack", "shortlog", "show", "show-branch", "show-index", "show-ref",
    "sparse-checkout", "stage", "stash", "status", "stripspace", "submodule--helper", "switch", "symbolic-ref",
    "tag", "unpack-file", "unpack-objects", "update-index", "update-ref", "update-server-info",
    "upload-archive", "upload-archive--writer", "upload-pack", "var", "verify-commit", "verify-pack",
    "verify-tag", "version", "whatchanged", "worktree", "write-tree", "replay", "submodule",
};

// Git follows an alias to another alias; a loop it refuses.
constexpr int kMaxAliasDepth = 8;

bool builtin(std::string_view name) { return std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins); }

// Where git looks an alias up for one of its commands: the `-c alias.<name>=<text>` and
// `--config-env=alias.<name>=<variable>` settings before the subcommand (git applies them over
// every config file), then the config of the repository git runs in (`-C` moves it). A setting
// from a variable the line does not show is known to be there and not what it holds: no alias
// of that name is read from anywhere else.
struct AliasSource {
    std::map<std::string, std::optional<std::string>, std::less<>> settings;  // by the alias's name, lower-cased
    std::function<std::optional<std::string>()> work_tree;
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> alias_text(GitReads& reads, const AliasSource& source, std::string_view name) {
    if (const auto set = source.settings.find(lower(name)); set != source.settings.end()) return set->second;
    const auto tree = source.work_tree();
    if (!tree) return std::nullopt;
    return reads.alias(*tree, name);
}

// The alias's expansion, an alias it starts with expanded in turn; none for no alias or a loop.
std::optional<std::string> expansion(GitReads& reads, const AliasSource& source, const std::string& name) {
    std::optional<std::string> text = alias_text(reads, source, name);
    if (!text) return std::nullopt;
    for (int depth = 0; depth < kMaxAliasDepth; ++depth) {
        if (text->starts_with('!')) return text;
        const auto words = risk::shell_words(*text);
        if (words.empty() || builtin(words.front().text)) return text;
        const auto next = alias_text(reads, source, words.front().text);
        if (!next) return text;
        const std::size_t first = text->find(words.front().text);
        if (first == std::string::npos) return text;
        *text = *next + text->substr(first + words.front().text.size());
    }
    return std::nullopt;
}

// Where the unit that goes on at `from` ends: at the first operator outside quotes.
std::size_t unit_end(std::string_view command, std::size_t from) {
    char quote = 0;
    for (std::size_t k = from; k < command.size(); ++k) {
        const char c = command[k];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"') ++k;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            ++k;
        } else if (c == ';' || c == '&' || c == '|' || c == ')' || c == '\n') {
            return k;
        }
    }
    return command.size();
}

// The variables the git command at `git_at` is run with that the line shows: those its own unit
// sets before it (`X=… git`, `env X=… git`), over those an earlier unit of its shell set (`export
// X=…`, or `X=…` alone, which git sees when the variable is exported or sees nothing, failing).
// Any other variable may be in the agent's environment or not: the line does not say.
std::map<std::string, std::string, std::less<>> shown_environment(const std::vector<LineWord>& words, std::size_t git_at) {
    using Variables = std::map<std::string, std::string, std::less<>>;
    Variables shown, pending;  // pending: the assignments of a unit that may yet turn out a command's
    const LineWord& git = words[git_at];
    std::size_t k = git_at;
    while (k > 0 && words[k - 1].level >= git.level) --k;  // the first word of the level's text
    int unit = -1;
    std::string verb;  // the unit's first word, unless it is an assignment
    const auto assign = [](Variables& into, const std::string& word) {
        const std::size_t eq = word.find('=');
        into[word.substr(0, eq)] = word.substr(eq + 1);
    };
    for (; k < git_at; ++k) {
        const LineWord& word = words[k];
        // What a subshell the command is not in sets ends with it.
        if (word.level != git.level || !sees_subshells(git.subshells, word.subshells)) continue;
        if (word.unit != unit) {
            for (auto& [name, value] : pending) shown[name] = std::move(value);
            pending.clear();
            unit = word.unit;
            verb = word.assignment ? "" : word.text;
            if (!verb.empty()) continue;
        }
        if (word.unit == git.unit || verb == "export") {
            if (word.assignment) assign(shown, word.text);
        } else if (verb == "unset") {
            shown.erase(word.text);
        } else if (verb.empty()) {
            // `X=… cmd` sets X for cmd alone.
            if (word.assignment) assign(pending, word.text);
            else verb = word.text;
            if (!word.assignment) pending.clear();
        }
    }
    return shown;
}

// Git's `-C` folder and alias settings (`-c alias.…`, `--config-env=alias.…`) among the option
// words between `git_at` and `k`, in order: a later setting of a name wins.
void read_git_options(const std::vector<LineWord>& words, std::size_t git_at, std::size_t k, std::string& folder,
                      AliasSource& source) {
    std::optional<std::map<std::string, std::string, std::less<>>> environment;
    const auto set_alias = [&](const std::string& setting, bool from_variable) {
        const std::size_t eq = from_variable ? setting.rfind('=') : setting.find('=');
        if (eq == std::string::npos || lower(setting.substr(0, 6)) != "alias.") return;
        const std::string name = lower(setting.substr(6, eq - 6));
        if (!from_variable) {
            source.settings[name] = setting.substr(eq + 1);
            return;
        }
        if (!environment) environment = shown_environment(words, git_at);
        const auto value = environment->find(setting.substr(eq + 1));
        source.settings[name] = value == environment->end() ? std::nullopt : std::optional(value->second);
    };
    std::vector<std::size_t> options;
    for (auto j = word_before(words, k); j && *j != git_at; j = word_before(words, *j)) options.insert(options.begin(), *j);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& text = words[options[i]].text;
        if (text.starts_with("--config-env=")) {
            set_alias(text.substr(std::string_view("--config-env=").size()), true);
            continue;
        }
        if (!git_option_takes_value(text) || i + 1 >= options.size()) continue;
        const std::string& value = words[options[++i]].text;
        if (text == "-C") folder = risk::joined_folder(folder, value);
        else if (text == "-c") set_alias(value, false);
        else if (text == "--config-env") set_alias(value, true);
    }
}

}  // namespace

std::span<const std::string_view> git_builtin_commands() { return kBuiltins; }

std::string with_git_aliases(std::string_view command, std::string_view start_folder,
                             const std::function<std::string()>& find_work_tree) {
    std::set<std::string> used;
    // Each `-C` folder as written, where it is from the line's starting folder (the first unit's).
    std::map<std::string, std::optional<std::string>, std::less<>> moved_to;
    risk::for_each_walked_command(command, [&](const risk::WalkedCommand& walked) {
        const auto& sub = walked.command.git_subcommand;
        if (walked.command.name == "git" && sub && !sub->empty() && !sub->starts_with('-') && !builtin(*sub)) {
            used.insert(*sub);
            const std::string& folder = walked.command.git_folder;
            if (!folder.empty() && !moved_to.contains(folder)) {
                moved_to[folder] = walked.folder ? std::optional(risk::joined_folder(
                                                       start_folder, risk::joined_folder(*walked.folder, folder)))
                                                 : std::nullopt;
            }
        }
    });
    if (used.empty()) return std::string(command);
    std::optional<std::string> own_tree;
    const auto work_tree = [&] {
        if (!own_tree) own_tree = find_work_tree();
        return *own_tree;
    };
    GitReads reads;
    const auto words = line_words(command);
    std::string expanded;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k].at < copied || !used.contains(words[k].text)) continue;
        const auto git_at = git_word_before(words, k);
        if (!git_at) continue;
        std::string folder;
        AliasSource source;
        read_git_options(words, *git_at, k, folder, source);
        std::optional<std::string> tree;
        source.work_tree = [&]() -> std::optional<std::string> {
            if (folder.empty()) return work_tree();
            const auto moved = moved_to.find(folder);
            if (moved == moved_to.end() || !moved->second) return std::nullopt;
            if (!tree) tree = reads.work_tree_holding(std::filesystem::path(*moved->second).lexically_normal().string());
            return tree;
        };
        const auto text = expansion(reads, source, words[k].text);
        if (!text) continue;
        const std::size_t after = words[k].end;
        if (!text->starts_with('!')) {
            // Git's subcommand and its words in place of the alias.
            expanded.append(command.substr(copied, words[k].at - copied));
            expanded += *text;
            copied = after;
            continue;
        }
        const auto top = source.work_tree();
        if (!top) continue;
        // A shell alias runs in place of git, from the top of the work tree, with the words after it.
        std::size_t end = unit_end(command, after);
        while (end > after && (command[end - 1] == ' ' || command[end - 1] == '\t')) --end;
        expanded.append(command.substr(copied, words[*git_at].at - copied));
        expanded += "(cd '" + *top + "' && " + text->substr(1);
        expanded.append(command.substr(after, end - after));
        expanded += ")";
        copied = end;
    }
    expanded.append(command.substr(copied));
    return expanded;
}

}  // namespace kestrune::services::hooks
