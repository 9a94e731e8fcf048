/*
 * Rewrites a command line so that pathspecs kept in a file stand in it as quoted arguments. The
 * line is split into words, each matching option is traced back to its git command, and the file
 * is found from that command's folder, read and split into items. The changes are collected as
 * edits at positions in the original line and applied together at the end. An option that cannot
 * be resolved is passed over, and the others are still rewritten.
 */
#include "services/hooks/pathspec_files.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "services/hooks/git_line_words.hpp"
#include "services/risk/analysed_command.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kFromFile = "--pathspec-from-file";
constexpr std::size_t kMaxFileBytes = 64 * 1024;  // a longer list is left unread rather than cut

// A line git wrote in double quotes, as its quoting of paths spells escapes; none when badly quoted.
std::optional<std::string> unquoted(std::string_view line) {
    std::string text;
    // Starts at 1 because the caller has already seen the opening quote at 0.
    for (std::size_t k = 1; k < line.size(); ++k) {
        const char c = line[k];
        // The closing quote must be the last byte: "a" is accepted, while "a"b is rejected.
        if (c == '"') return k + 1 == line.size() ? std::optional(text) : std::nullopt;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++k == line.size()) return std::nullopt;
        const char e = line[k];
        // Three octal digits spell one byte. The first may be at most 3, which keeps the value
        // within 255: \303 gives 3 * 64 + 0 * 8 + 3 = 195.
        if (e >= '0' && e <= '3') {
            if (k + 2 >= line.size() || line[k + 1] < '0' || line[k + 1] > '7' || line[k + 2] < '0' || line[k + 2] > '7') {
                return std::nullopt;
            }
            text += static_cast<char>(((e - '0') << 6) | ((line[k + 1] - '0') << 3) | (line[k + 2] - '0'));
            k += 2;
            continue;
        }
        // The two strings match by index: `n` is at 3 in `from`, and the newline is at 3 in `to`.
        const std::string_view from = "abtnvfr\"\\", to = "\a\b\t\n\v\f\r\"\\";
        const auto at = from.find(e);
        if (at == std::string_view::npos) return std::nullopt;
        text += to[at];
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> pathspecs_in(const std::string& file, bool nul) {
    // A pipe or a device would hold the call's judging up, or never end: only a plain file is read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte over the limit, so a file of exactly 65,536 bytes is accepted and a longer one
    // shows itself without being read whole.
    std::string bytes(kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eof and fail, so only bad() means a read error here.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMaxFileBytes) return std::nullopt;
    // Drops the unused zero bytes, which a NUL-separated list would take for separators.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> pathspecs;
    const char separator = nul ? '\0' : '\n';
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t to = bytes.find(separator, from);
        // The last item needs no separator after it; `from` then moves past the end and stops the
        // loop.
        if (to == std::string::npos) to = bytes.size();
        std::string item = bytes.substr(from, to - from);
        from = to + 1;
        if (!nul && item.ends_with('\r')) item.pop_back();
        if (item.empty()) continue;
        if (!nul && item.starts_with('"')) {
            auto plain = unquoted(item);
            // One badly quoted line gives up the whole list, so a partial set of paths is not
            // returned.
            if (!plain) return std::nullopt;
            item = std::move(*plain);
        }
        pathspecs.push_back(std::move(item));
    }
    return pathspecs;
}

std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: a'b becomes 'a'\''b'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The git subcommand the word at `k` is an option of.
std::optional<std::size_t> subcommand_before(const std::vector<LineWord>& words, std::size_t k) {
    // Walks back to the nearest word that is not an option, has a git word before it and is not
    // the value of a git option, such as `sub` in `git -C sub`.
    for (auto j = word_before(words, k); j; j = word_before(words, *j)) {
        if (words[*j].text.starts_with('-') || !git_word_before(words, *j)) continue;
        const auto before = word_before(words, *j);
        if (before && git_option_takes_value(words[*before].text)) continue;
        return j;
    }
    return std::nullopt;
}

}  // namespace

std::string with_pathspec_files_read(std::string_view command, std::string_view start_folder) {
    if (command.find(kFromFile) == std::string_view::npos) return std::string(command);
    const auto words = line_words(command);
    std::vector<LineEdit> edits;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k].level != 0 || !words[k].text.starts_with(kFromFile)) continue;
        const auto sub = subcommand_before(words, k);
        if (!sub) continue;
        const auto git_at = git_word_before(words, *sub);
        const auto after = words_after(words, *sub);
        const auto dashes = std::find_if(after.begin(), after.end(), [&](std::size_t j) { return words[j].text == "--"; });
        // Searches only the words before `--`. Passing this test also proves that `k` is in
        // `after`, which the step to the next word below relies on.
        if (std::find(after.begin(), dashes, k) == dashes) continue;  // past `--` it is a path
        std::string file;
        std::size_t option_end = words[k].end;
        if (words[k].text.size() > kFromFile.size() && words[k].text[kFromFile.size()] == '=') {
            file = words[k].text.substr(kFromFile.size() + 1);
        } else if (words[k].text.size() == kFromFile.size()) {
            // In the form without `=`, the file is the next word, and the removed range grows to
            // cover it.
            const auto value = std::find(after.begin(), after.end(), k) + 1;
            if (value == after.end()) continue;
            file = words[*value].text;
            option_end = words[*value].end;
        } else {
            // A longer word that merely begins with the option's name is a different option.
            continue;
        }
        if (file.empty() || file == "-") continue;
        // The flag counts on either side of the file option, as long as it comes before `--`.
        const bool nul = std::any_of(after.begin(), dashes, [&](std::size_t j) { return words[j].text == "--pathspec-file-nul"; });
        const std::string folder = risk::joined_folder(start_folder, moved_folder(words, *git_at, *sub));
        const auto pathspecs = pathspecs_in(risk::joined_folder(folder, file), nul);
        if (!pathspecs) continue;
        edits.push_back({words[k].at, option_end, ""});
        if (nul) {
            for (auto j = after.begin(); j != dashes; ++j)
                if (words[*j].text == "--pathspec-file-nul") edits.push_back({words[*j].at, words[*j].end, ""});
        }
        // Adds `--` only where the command has none. If f holds the lines a and b c, `git checkout
        // --pathspec-from-file=f` ends in -- 'a' 'b c'.
        std::string written = dashes == after.end() ? " --" : "";
        for (const auto& pathspec : *pathspecs) written += " " + shell_quoted(pathspec);
        // An empty range at the end of the command's last word, so this edit inserts and replaces
        // nothing.
        edits.push_back({words[after.back()].end, words[after.back()].end, std::move(written)});
    }
    if (edits.empty()) return std::string(command);
    return edited_line(command, std::move(edits));
}

}  // namespace kestrune::services::hooks
