/*
 * Turns a shell line into one flat vector of words in a single pass from left to right, going down
 * into quoted runs that hold a blank, and answers questions about neighbouring words by walking
 * that vector. A script's words stand right after the word that quotes them, one level deeper, so
 * a walk passes over deeper words and stops at a shallower one or at another unit. The backward
 * searches chain word_before. Offsets count from the start of the whole line even inside a script,
 * so edited_line can apply edits found at different levels together.
 */
#include "services/hooks/git_line_words.hpp"

#include <algorithm>

#include "services/risk/analysed_command.hpp"

namespace kestrune::services::hooks {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool operator_char(char c) { return c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')'; }

// The counter `units` is shared by the recursion while `unit` is local, so a script gets numbers
// of its own and the outer command keeps its number after it. In `sh -c 'git undo f' x` the words
// sh, -c, the script and x are unit 1 on level 0, and git, undo and f are unit 2 on level 1.
void read_words(std::string_view command, std::size_t from, std::size_t to, int level, int& units,
                std::vector<LineWord>& words) {
    std::size_t k = from;
    int unit = ++units;
    std::vector<int> subshells;
    while (k < to) {
        if (blank(command[k])) {
            ++k;
            continue;
        }
        if (operator_char(command[k])) {
            // Every operator character opens a unit, so `a && b` gives a unit 1 and b unit 3: only
            // equal numbers mean anything, not their distance.
            unit = ++units;
            // A subshell is named by the unit its parenthesis opened, which keeps two subshells at
            // the same depth apart. A closing one with nothing open is passed over.
            if (command[k] == '(') subshells.push_back(unit);
            else if (command[k] == ')' && !subshells.empty()) subshells.pop_back();
            ++k;
            continue;
        }
        // A brace group's braces are words of their own.
        if ((command[k] == '{' || command[k] == '}') && (k + 1 >= to || blank(command[k + 1]) || operator_char(command[k + 1]))) {
            ++k;
            continue;
        }
        LineWord word{k, k, "", level, unit, false, subshells};
        std::vector<std::pair<std::size_t, std::size_t>> scripts;  // quoted runs holding a blank
        bool quote_seen = false;
        while (k < to && !blank(command[k]) && !operator_char(command[k])) {
            const char c = command[k];
            if (c == '\'' || c == '"') {
                quote_seen = true;
                const std::size_t open = k + 1;
                std::size_t close = open;
                while (close < to && command[close] != c) {
                    // Between single quotes a backslash is an ordinary character; between double
                    // quotes it keeps an escaped quote from ending the run.
                    if (c == '"' && command[close] == '\\' && close + 1 < to) {
                        word.text += command[close + 1];
                        close += 2;
                        continue;
                    }
                    word.text += command[close++];
                }
                if (command.substr(open, close - open).find_first_of(" \t\n") != std::string_view::npos) {
                    scripts.emplace_back(open, close);
                }
                // A quote that is never closed runs to the end of the range.
                k = close < to ? close + 1 : to;
            } else if (c == '\\' && k + 1 < to) {
                quote_seen = true;
                // A backslash before a newline joins two lines: both characters vanish and the
                // word goes on.
                if (command[k + 1] != '\n') word.text += command[k + 1];
                k += 2;
            } else {
                // Decided at the first unquoted `=`, from the name before it: `X="a b"` is an
                // assignment, `"X"=1` is not.
                if (c == '=' && !quote_seen && !word.assignment) word.assignment = risk::is_assignment_word(word.text + "=");
                word.text += c;
                ++k;
            }
        }
        word.end = k;
        words.push_back(std::move(word));
        // Scripts wait until their word is stored, so that it comes before its own inner words,
        // the order the walks below rely on.
        for (const auto& [open, close] : scripts) read_words(command, open, close, level + 1, units, words);
    }
}

}  // namespace

bool git_option_takes_value(std::string_view word) {
    // Only the whole word matches, so `--git-dir=/x`, which carries its value itself, does not
    // claim the word after it.
    for (std::string_view option : {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env",
                                    "--super-prefix", "--exec-path", "--list-cmds", "--attr-source"}) {
        if (word == option) return true;
    }
    return false;
}

std::vector<LineWord> line_words(std::string_view command) {
    std::vector<LineWord> words;
    int units = 0;
    read_words(command, 0, command.size(), 0, units, words);
    return words;
}

std::optional<std::size_t> word_before(const std::vector<LineWord>& words, std::size_t k) {
    for (std::size_t j = k; j > 0;) {
        --j;
        if (words[j].level > words[k].level) continue;
        // A shallower word is the one that quotes this script. The unit also parts two scripts
        // that follow each other on the same level.
        if (words[j].level < words[k].level || words[j].unit != words[k].unit) return std::nullopt;
        return j;
    }
    return std::nullopt;
}

std::optional<std::size_t> git_word_before(const std::vector<LineWord>& words, std::size_t k) {
    for (auto j = word_before(words, k); j; j = word_before(words, *j)) {
        const std::string& text = words[*j].text;
        if (text == "git" || text.ends_with("/git")) return j;
        // Walking backwards meets a value before its option. From `undo` in `git -C sub undo`,
        // `sub` is accepted because `-C` stands before it, and the next step reaches git; in `git
        // log undo`, `log` is neither option nor value and ends the search.
        if (const auto option = word_before(words, *j); option && git_option_takes_value(words[*option].text)) {
            j = option;
            continue;
        }
        if (!text.starts_with('-')) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::size_t> words_after(const std::vector<LineWord>& words, std::size_t k) {
    std::vector<std::size_t> after;
    for (std::size_t j = k + 1; j < words.size(); ++j) {
        if (words[j].level > words[k].level) continue;
        if (words[j].level < words[k].level || words[j].unit != words[k].unit) break;
        after.push_back(j);
    }
    return after;
}

std::string moved_folder(const std::vector<LineWord>& words, std::size_t git_at, std::size_t k) {
    std::vector<std::size_t> options;
    // Put in front one by one to restore the written order, since each `-C` is joined to the
    // folder the earlier ones gave.
    for (auto j = word_before(words, k); j && *j != git_at; j = word_before(words, *j)) options.insert(options.begin(), *j);
    std::string folder;
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (!git_option_takes_value(words[options[i]].text)) continue;
        if (words[options[i]].text == "-C") folder = risk::joined_folder(folder, words[options[i + 1]].text);
        // The value is stepped over so that it is never taken for an option itself.
        ++i;
    }
    return folder;
}

std::string edited_line(std::string_view command, std::vector<LineEdit> edits) {
    // Stable, so insertions at the same place keep the order they were given in.
    std::stable_sort(edits.begin(), edits.end(), [](const LineEdit& a, const LineEdit& b) { return a.from < b.from; });
    std::string edited;
    std::size_t copied = 0;
    for (const LineEdit& edit : edits) {
        // Offsets refer to the unedited line, so text is copied from there between edits: `git rv
        // f` with [4, 6) replaced by `revert` becomes `git `, `revert`, ` f`. An overlapping edit
        // would make this length wrap round.
        edited.append(command.substr(copied, edit.from - copied));
        edited += edit.text;
        copied = edit.to;
    }
    edited.append(command.substr(copied));
    return edited;
}

bool sees_subshells(const std::vector<int>& inner, const std::vector<int>& outer) {
    // `outer` must be a prefix of `inner`: a word in [2] is seen from [2, 5], but not from [4].
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}
}  // namespace kestrune::services::hooks
