// Which files of a walked folder the constraint search reads, and what it says when its limit
// leaves some unread. The files changed since the baseline come first: they are what a check is
// for, so a planted line in a large folder is never behind the limit. A search the limit cut
// short says so, in numbers, rather than passing for an all-clear.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/drift/detector_inputs.hpp"
#include "services/drift/drift_records.hpp"
#include "services/monitor/fs_walk.hpp"

namespace kestrune::services::drift {

class RepoFiles;

// At most this many text files reach the constraint detector, each at most kMaxTextFileBytes.
inline constexpr std::size_t kMaxTextFiles = 1000;
inline constexpr std::size_t kMaxTextFileBytes = 512000;

// The `source` of the note a search cut short adds to the report; the page reads it as "partial".
inline constexpr std::string_view kSearchLimitSource = "search_limit";

struct TextFileSearch {
    std::vector<TextFile> files;  // what the search reads, in search order
    // The files the limit left unread whose name and walked size let them be text (their content
    // was not read, so some may turn out not to be UTF-8): the search was cut short when any are.
    std::size_t unread = 0;
};

// `changed` (a sorted subsequence of `sorted_paths`) first, then the other paths, each part in
// path order.
std::vector<std::string> search_order(const std::vector<std::string>& sorted_paths,
                                      const std::vector<std::string>& changed);

// The first kMaxTextFiles of `order` whose extension, as written, is not a skipped one and that
// read as UTF-8 text of at most kMaxTextFileBytes; files left out do not count. Every path of
// `order` must be a key of `walked`.
TextFileSearch read_text_files(const RepoFiles& files, const monitor::FsSnapshot& walked,
                               const std::vector<std::string>& order);

// The report's note for a search cut short: how many files were searched of how many, and in
// which order (changed files first only when there is a baseline).
DriftDiagnostic search_limit_note(std::size_t searched, std::size_t unread, bool baseline_present);

}  // namespace kestrune::services::drift
