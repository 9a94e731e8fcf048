/*
 * Orders the paths of a walked folder, reads text files until the limit is reached, and words the
 * note for a search that was cut short. The list from search_order is what read_text_files
 * expects: it reads from the front, then counts what remains from the walk's data without opening
 * it.
 */
#include "services/drift/text_file_search.hpp"

#include <fmt/format.h>

#include "services/drift/repo_files.hpp"
#include "services/drift/skipped_extensions.hpp"

namespace kestrune::services::drift {

namespace {

// Whether a file the limit left unread might have been searched: judged from its name and the
// walk's size alone, so counting the rest of a large folder reads none of it.
bool may_be_text(const monitor::FsSnapshotEntry& walked) {
    return !skipped_extension_as_written(walked.relative_path) && walked.size <= kMaxTextFileBytes;
}

}  // namespace

std::vector<std::string> search_order(const std::vector<std::string>& sorted_paths,
                                      const std::vector<std::string>& changed) {
    std::vector<std::string> order;
    order.reserve(sorted_paths.size());
    order.insert(order.end(), changed.begin(), changed.end());
    // One cursor over `changed` is enough because it is a sorted subsequence: paths a, b, c, d
    // with b, d changed give b, d, a, c. A changed path absent from `sorted_paths` would stop the
    // cursor, and the changed paths after it would be listed twice.
    auto next_changed = changed.begin();
    for (const auto& path : sorted_paths) {
        if (next_changed != changed.end() && *next_changed == path) {
            ++next_changed;
            continue;
        }
        order.push_back(path);
    }
    return order;
}

TextFileSearch read_text_files(const RepoFiles& files, const monitor::FsSnapshot& walked,
                               const std::vector<std::string>& order) {
    TextFileSearch search;
    auto path = order.begin();
    for (; path != order.end() && search.files.size() < kMaxTextFiles; ++path) {
        if (skipped_extension_as_written(*path)) continue;
        if (auto text = files.read_text(*path, kMaxTextFileBytes)) search.files.emplace_back(*path, std::move(*text));
    }
    // Continues where the reading loop stopped. If that loop ran out of paths before the limit,
    // nothing is counted and `unread` stays 0.
    for (; path != order.end(); ++path) {
        if (may_be_text(walked.at(*path))) ++search.unread;
    }
    return search;
}

DriftDiagnostic search_limit_note(std::size_t searched, std::size_t unread, bool baseline_present) {
    const std::string_view order = baseline_present ? "the files changed since the baseline first, then the rest in path order"
                                                    : "in path order (with a baseline set, changed files are searched first)";
    // With 1000 files searched and 250 unread, the note says 1000 of 1250 and "the other 250".
    return DriftDiagnostic{
        std::string(kSearchLimitSource),
        fmt::format("constraint search stopped at its limit of {} text files: patterns were searched in {} of {} files, {}; "
                    "the other {} were not searched",
                    kMaxTextFiles, searched, searched + unread, order, unread),
        std::nullopt};
}

}  // namespace kestrune::services::drift
