#include "services/hooks/git_aliases.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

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

// Where git looks an alias up for one of its commands: the `-c alias.<name>=<text>` settings
// before the subcommand (git applies them over every config file), then the config of the
// repository git runs in (`-C` moves it).
struct AliasSource {
    std::map<std::string, std::string, std::less<>> settings;  // by the alias's name, lower-cased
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

bool word_break(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '\'' || c == '"' || c == '{' || c == '}' || c == '`';
}

// The words of git's options that take their value as the next word.
bool takes_value(std::string_view word) {
    for (std::string_view option : {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env",
                                    "--super-prefix", "--exec-path", "--list-cmds", "--attr-source"}) {
        if (word == option) return true;
    }
    return false;
}

struct Token {
    std::size_t at = 0;
    std::string_view text;
};

std::vector<Token> tokens_of(std::string_view command) {
    std::vector<Token> tokens;
    std::size_t k = 0;
    while (k < command.size()) {
        while (k < command.size() && word_break(command[k])) ++k;
        const std::size_t start = k;
        for (;;) {
            while (k < command.size() && !word_break(command[k])) ++k;
            // A quote inside a word is part of it (`alias.wipe='reset --hard'`).
            if (k == start || k >= command.size() || (command[k] != '\'' && command[k] != '"')) break;
            const std::size_t close = command.find(command[k], k + 1);
            if (close == std::string_view::npos) break;
            k = close + 1;
        }
        if (k > start) tokens.push_back({start, command.substr(start, k - start)});
    }
    return tokens;
}

// Whether the token at `k` is the subcommand word of a git command: the words before it back to
// one that runs git are git's options.
std::optional<std::size_t> git_word_before(const std::vector<Token>& tokens, std::size_t k) {
    while (k > 0) {
        --k;
        const std::string_view text = tokens[k].text;
        if (text == "git" || text.ends_with("/git")) return k;
        if (k > 0 && takes_value(tokens[k - 1].text)) {
            --k;
            continue;
        }
        if (!text.starts_with('-')) return std::nullopt;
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

std::string unquoted(std::string_view word) {
    std::string text;
    for (const auto& part : risk::shell_words(word)) text += part.text;
    return text;
}

// The shell word that starts at `from` (at its opening quote when the token is quoted) and where it ends.
std::pair<std::string, std::size_t> word_at(std::string_view command, std::size_t from) {
    if (from > 0 && (command[from - 1] == '\'' || command[from - 1] == '"')) --from;
    char quote = 0;
    std::size_t end = from;
    for (; end < command.size(); ++end) {
        const char c = command[end];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == ')') {
            break;
        }
    }
    return {unquoted(command.substr(from, end - from)), end};
}

// Git's `-C` folder and `-c alias.…` settings among the option words between `git_at` and `k`.
void read_git_options(std::string_view command, const std::vector<Token>& tokens, std::size_t git_at, std::size_t k,
                      std::string& folder, AliasSource& source) {
    for (std::size_t j = git_at + 1; j + 1 < k; ++j) {
        if (tokens[j].text != "-C" && tokens[j].text != "-c") {
            if (takes_value(tokens[j].text)) ++j;
            continue;
        }
        const auto [value, end] = word_at(command, tokens[j + 1].at);
        if (tokens[j].text == "-C") {
            folder = risk::joined_folder(folder, value);
        } else if (const std::size_t eq = value.find('='); eq != std::string::npos && lower(value.substr(0, 6)) == "alias.") {
            source.settings[lower(value.substr(6, eq - 6))] = value.substr(eq + 1);
        }
        while (j + 1 < k && tokens[j + 1].at < end) ++j;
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
    const auto tokens = tokens_of(command);
    std::string expanded;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (!used.contains(std::string(tokens[k].text))) continue;
        const auto git_at = git_word_before(tokens, k);
        if (!git_at) continue;
        std::string folder;
        AliasSource source;
        read_git_options(command, tokens, *git_at, k, folder, source);
        std::optional<std::string> tree;
        source.work_tree = [&]() -> std::optional<std::string> {
            if (folder.empty()) return work_tree();
            const auto moved = moved_to.find(folder);
            if (moved == moved_to.end() || !moved->second) return std::nullopt;
            if (!tree) tree = reads.work_tree_holding(std::filesystem::path(*moved->second).lexically_normal().string());
            return tree;
        };
        const auto text = expansion(reads, source, std::string(tokens[k].text));
        if (!text) continue;
        const std::size_t after = tokens[k].at + tokens[k].text.size();
        if (!text->starts_with('!')) {
            // Git's subcommand and its words in place of the alias.
            expanded.append(command.substr(copied, tokens[k].at - copied));
            expanded += *text;
            copied = after;
            continue;
        }
        const auto top = source.work_tree();
        if (!top) continue;
        // A shell alias runs in place of git, from the top of the work tree, with the words after it.
        std::size_t end = unit_end(command, after);
        while (end > after && (command[end - 1] == ' ' || command[end - 1] == '\t')) --end;
        expanded.append(command.substr(copied, tokens[*git_at].at - copied));
        expanded += "(cd '" + *top + "' && " + text->substr(1);
        expanded.append(command.substr(after, end - after));
        expanded += ")";
        copied = end;
        while (k + 1 < tokens.size() && tokens[k + 1].at < end) ++k;
    }
    expanded.append(command.substr(copied));
    return expanded;
}

}  // namespace kestrune::services::hooks
