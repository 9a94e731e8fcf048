/*
 * Gives each distinct touched path one place, the first that fits: claimed, test of a claimed
 * file, hub, folder neighbour, unexplained. The lists come from a pass without the agent's claims;
 * a second pass with them only shows which unexplained paths the claims would account for. Paths
 * declared out of scope are moved to the unexplained ones last. Both passes read the same sorted
 * candidates, which keeps the lists in byte order.
 */
#include "services/receipt/rules.hpp"

#include <algorithm>
#include <map>

#include "services/receipt/path_rules.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::receipt {

namespace {

// The cleaned touched paths in byte order, each with whether the ticket text names it. The
// mention is the costly test, so both passes share one answer per path.
struct Candidates {
    std::vector<std::string> paths;
    std::vector<bool> mentioned;
};

Candidates candidates_of(const std::vector<std::string>& touched_paths, std::string_view lowered_text) {
    Candidates out;
    out.paths = scan_file_paths(touched_paths);
    std::sort(out.paths.begin(), out.paths.end());
    // `std::unique` drops only adjacent equals, so it needs the sort; a duplicate left in could
    // also count twice as an anchor for its folder.
    out.paths.erase(std::unique(out.paths.begin(), out.paths.end()), out.paths.end());
    out.mentioned.reserve(out.paths.size());
    for (const auto& path : out.paths) out.mentioned.push_back(ticket_text_names_path(path, lowered_text));
    return out;
}

// A path without a slash gives the empty view, so top-level files share one folder. The result
// points into the caller's string.
std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// One pass of the rules; `claimed_files` null for the pass without the agent's claims.
Classification classify_pass(const Candidates& candidates, const std::set<std::string>* claimed_files,
                             const std::set<std::string>& hub_keys) {
    Classification out;
    std::vector<std::string_view> anchors;
    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < candidates.paths.size(); ++i) {
        const std::string& path = candidates.paths[i];
        if (candidates.mentioned[i] || (claimed_files && claimed_files->contains(path))) {
            out.claimed.push_back(path);
            // Only a file the text itself names anchors its folder.
            if (candidates.mentioned[i]) anchors.push_back(parent_of(path));
        } else {
            remaining.push_back(i);
        }
    }

    std::set<std::string> claimed_stems;
    // A claimed test file gives no stem, so it cannot pull in other tests.
    for (const auto& path : out.claimed) {
        if (!test_subject_stem(path)) claimed_stems.insert(name_stem(path));
    }

    std::vector<std::size_t> rest;
    for (const std::size_t i : remaining) {
        const std::string& path = candidates.paths[i];
        const auto subject = test_subject_stem(path);
        // Tested before the hub rule, so a matching test that is also a hub lands here and anchors
        // its folder.
        if (subject && claimed_stems.contains(*subject)) {
            out.test_stem.push_back(path);
        } else if (is_hub_path(path, hub_keys)) {
            out.hubs.push_back(path);
        } else {
            rest.push_back(i);
        }
    }
    // Kept out of the loop above: these views point into the strings of `test_stem`, which a later
    // `push_back` could move.
    for (const auto& path : out.test_stem) anchors.push_back(parent_of(path));

    std::map<std::string_view, std::size_t> anchor_counts;
    for (const auto anchor : anchors) ++anchor_counts[anchor];
    // A folder needs two anchors of its own: with `src/a/x.cpp` and `src/a/y.cpp` named by the
    // text, `src/a` counts 2 and a leftover `src/a/z.cpp` goes to `directory`. With only one of
    // them named it is unexplained. Subfolders do not count towards `src/a`.
    for (const std::size_t i : rest) {
        const std::string& path = candidates.paths[i];
        const auto found = anchor_counts.find(parent_of(path));
        if (found != anchor_counts.end() && found->second >= 2) {
            out.directory.push_back(path);
        } else {
            out.unexplained.push_back(path);
        }
    }
    return out;
}

// Moves the paths of `list` that are in `out_of_scope` into `moved`, keeping the others' order.
void take_out_of_scope(std::vector<std::string>& list, const std::set<std::string>& out_of_scope,
                       std::set<std::string>& moved) {
    std::erase_if(list, [&](const std::string& path) {
        if (!out_of_scope.contains(path)) return false;
        moved.insert(path);
        return true;
    });
}

}  // namespace

Classification classify_touched_files(const std::vector<std::string>& touched_paths, std::string_view ticket_text,
                                      const std::set<std::string>& claimed_files,
                                      const std::set<std::string>& hub_keys,
                                      const std::set<std::string>& out_of_scope) {
    const std::string lowered = util::to_lower_unicode(ticket_text);
    const Candidates candidates = candidates_of(touched_paths, lowered);
    Classification out = classify_pass(candidates, nullptr, hub_keys);

    // The attested paths also stay in `unexplained`; the claims only label them.
    if (!claimed_files.empty()) {
        const Classification with_claims = classify_pass(candidates, &claimed_files, hub_keys);
        // Both lists are in byte order.
        std::set_difference(out.unexplained.begin(), out.unexplained.end(), with_claims.unexplained.begin(),
                            with_claims.unexplained.end(), std::back_inserter(out.attested));
    }

    // Runs after both passes, so a path moved here has already served as stem or anchor for
    // others. A path that was unexplained before does not enter `declared`.
    if (!out_of_scope.empty()) {
        std::set<std::string> moved;
        take_out_of_scope(out.claimed, out_of_scope, moved);
        take_out_of_scope(out.test_stem, out_of_scope, moved);
        take_out_of_scope(out.hubs, out_of_scope, moved);
        take_out_of_scope(out.directory, out_of_scope, moved);
        out.unexplained.insert(out.unexplained.end(), moved.begin(), moved.end());
        std::sort(out.unexplained.begin(), out.unexplained.end());
        out.declared.assign(moved.begin(), moved.end());
    }
    return out;
}

}  // namespace kestrune::services::receipt
