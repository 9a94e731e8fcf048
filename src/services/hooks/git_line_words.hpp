// A shell command line as the words the shell splits it into, each with the place it is written
// at, for the readings that rewrite git's line in place (an alias expanded, a checkout's paths
// marked): quotes and escapes taken away (`-C "my dir"`, `-C my\ dir` are one word each), the
// simple command and subshells each word belongs to, and a quoted script (`sh -c 'git undo f'`)
// read again as words of its own one level down. Nothing is expanded. Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::hooks {

struct LineWord {
    std::size_t at = 0;   // where it is written: its first character
    std::size_t end = 0;  // just past its last
    std::string text;     // as the shell passes it on
    int level = 0;        // 0 on the line, 1 in a quoted script on it, …
    int unit = 0;         // the simple command it belongs to, counted along the line
    bool assignment = false;     // NAME=value, its name unquoted: the shell's assignment
    std::vector<int> subshells;  // the subshells `( … )` it is in, outermost first
};

std::vector<LineWord> line_words(std::string_view command);

// The word before `k` in its simple command (a script's words are passed over); none at its start.
std::optional<std::size_t> word_before(const std::vector<LineWord>& words, std::size_t k);

// The word that runs git when the word at `k` is a git subcommand: the words between are git's
// own options before it.
std::optional<std::size_t> git_word_before(const std::vector<LineWord>& words, std::size_t k);

// Whether git's option before the subcommand takes the next word as its value (`-C dir`).
bool git_option_takes_value(std::string_view word);

// The words of the simple command after `k`, on its level.
std::vector<std::size_t> words_after(const std::vector<LineWord>& words, std::size_t k);

// The folder git's `-C` options between `git_at` and the subcommand at `k` move it to, as written.
std::string moved_folder(const std::vector<LineWord>& words, std::size_t git_at, std::size_t k);

// A span of the line written over: [from, to) replaced by `text` (an insertion where they meet).
struct LineEdit {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
};

// The line with the edits made, which may come in any order but never overlap.
std::string edited_line(std::string_view command, std::vector<LineEdit> edits);

// Whether a word in the subshells `outer` is seen from one in `inner`: outside every subshell
// `inner` is not in.
bool sees_subshells(const std::vector<int>& inner, const std::vector<int>& outer);

}  // namespace kestrune::services::hooks
