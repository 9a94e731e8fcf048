// The rules that decide whether one unit of a shell command is harmless:
// - `is_simple_unit`: it substitutes nothing, reads no file by redirection and writes only to
//   document files inside the project (or to the terminal and /dev/null);
// - `is_read_only_command`: its plainly typed command only reads (ls, cat, grep, rg without a
//   preprocessor, sed -n printing, git status/show/diff/log with viewing options);
// - `is_benign_command`: it only writes text to the terminal, a document file, a commit, a tag or
//   a GitHub item (echo, printf, tee, git commit/tag with messages, gh pr/issue/release).
// A command they cannot judge is not simple, not read-only and not benign. Pure; no state.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "services/risk/analysed_command.hpp"

namespace kestrune::services::risk {

bool is_simple_unit(std::string_view text);
bool is_read_only_command(const AnalysedCommand& cmd);
bool is_benign_command(const AnalysedCommand& cmd);

bool is_read_only_git_view(const std::vector<ShellWord>& args);
bool is_sed_print_only(const std::vector<ShellWord>& args);
bool is_benign_gh_command(const std::vector<ShellWord>& args);
bool is_benign_git_record(const std::vector<ShellWord>& args, bool tag);
bool rg_runs_external_program(const std::vector<ShellWord>& args);
// md, txt, log, csv, tsv, rst, adoc in any case.
bool is_document_extension(std::string_view ext);

// What the checks read of one unit's text, computed once per unit and scan.
struct UnitReading {
    AnalysedCommand command;                // analyse_unit(text)
    std::optional<ShellWord> first_word;    // of shell_words(shell_text_view(text, false))
    bool simple = false;                    // is_simple_unit(text)
    bool has_hash = false;                  // the text holds '#', so its view may differ from it
};
UnitReading read_unit(std::string_view text);

// A unit the inert-heredoc rule cannot accept as the receiver of data: not simple, or its words'
// command is not benign.
bool unit_not_benign(std::string_view text);

}  // namespace kestrune::services::risk
