/*
 * Rewrites the `git checkout` calls of a shell line so that `--` stands where their paths begin.
 * Each call's plain words are gathered, the repository is asked whether the first names something
 * to check out, and an insertion is noted by its position in the original text. All insertions are
 * applied together at the end, so the positions stay valid during the loop.
 */
#include "services/hooks/checkout_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "services/hooks/git_line_words.hpp"
#include "services/hooks/git_reads.hpp"
#include "services/risk/analysed_command.hpp"

namespace kestrune::services::hooks {

namespace {

// Options after which git reads no path from a plain word, or none without `--`: a branch made
// (`-b`, `-B`, `--orphan`), a patch asked for, one side of a conflict (whose words are its paths
// already), paths from a file.
bool leaves_words_alone(std::string_view word) {
    for (std::string_view option : {"-b", "-B", "--orphan", "-p", "--patch", "--ours", "--theirs", "--"}) {
        if (word == option) return true;
    }
    // A prefix test, so the `=file` form matches too.
    return word.starts_with("--pathspec-from-file");
}

}  // namespace

std::string with_checkout_paths_marked(std::string_view command, std::string_view start_folder,
                                       const std::function<std::string()>& work_tree) {
    if (command.find("checkout") == std::string_view::npos) return std::string(command);
    const auto words = line_words(command);
    // Holds even an empty answer, so `work_tree` is called at most once per line.
    std::optional<std::string> own_tree;
    GitReads reads;
    std::vector<LineEdit> inserts;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k].text != "checkout") continue;
        const auto git_at = git_word_before(words, k);
        if (!git_at) continue;
        const auto after = words_after(words, k);
        // One such word anywhere after `checkout` leaves the whole call as written.
        if (std::any_of(after.begin(), after.end(), [&](std::size_t j) { return leaves_words_alone(words[j].text); })) continue;
        std::vector<std::size_t> plain;
        for (const std::size_t j : after)
            if (!words[j].text.empty() && !words[j].text.starts_with('-')) plain.push_back(j);
        if (plain.empty()) continue;
        const std::string folder = moved_folder(words, *git_at, k);
        std::optional<std::string> tree;
        if (folder.empty()) {
            if (!own_tree) own_tree = work_tree();
            tree = *own_tree;
        } else {
            const std::string moved = risk::joined_folder(start_folder, folder);
            tree = reads.work_tree_holding(std::filesystem::path(moved).lexically_normal().string());
        }
        // Without a repository the first word's meaning cannot be told, so the call stays
        // unmarked.
        if (!tree || tree->empty()) continue;
        // Not a tree, so the paths begin at this word: `git checkout f.txt` becomes `git checkout
        // -- f.txt`.
        if (!reads.names_tree(*tree, words[plain.front()].text)) {
            inserts.push_back({words[plain.front()].at, words[plain.front()].at, "-- "});
        } else if (plain.size() > 1) {
            inserts.push_back({words[plain.front()].end, words[plain.front()].end, " --"});
        }
    }
    if (inserts.empty()) return std::string(command);
    return edited_line(command, std::move(inserts));
}

}  // namespace kestrune::services::hooks
