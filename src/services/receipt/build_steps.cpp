/*
 * Small steps that a caller pulls one result at a time. Each `next()` goes on from the stored
 * `index_`, skips entries that do not qualify and returns none once the list is used up, so an
 * object walks its list only once. The free functions hold the path tests, matching on slashed
 * paths or lowered file names.
 */
#include "services/receipt/build_steps.hpp"

#include <algorithm>
#include <array>

#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::size_t kShortCommitChars = 7;
constexpr std::size_t kUnsupportedEvidenceCap = 10;

// Entries must be in lower case, because they are compared with names already lowered.
constexpr std::array<std::string_view, 9> kDependencyManifestNames = {
    "uv.lock",        "cargo.toml",     "cargo.lock",       "poetry.lock",      "package.json",
    "pnpm-lock.yaml", "pyproject.toml", "requirements.txt", "package-lock.json"};

}  // namespace

bool is_dependency_manifest_name(std::string_view lowered_file_name) {
    return std::find(kDependencyManifestNames.begin(), kDependencyManifestNames.end(), lowered_file_name) !=
           kDependencyManifestNames.end();
}

// Only the file name counts, in any case and any folder: web/Package.json qualifies.
bool is_manifest_or_lockfile(std::string_view path) {
    const std::string slashed = slash_path(path);
    return is_dependency_manifest_name(util::to_lower_unicode(file_name_of(slashed)));
}

// The ticket text is lowered once here and reused for every commit.
CommitRuleHits::CommitRuleHits(const std::vector<TrailerCommit>& commits, std::string_view ticket_text)
    : commits_(commits), lowered_text_(util::to_lower_unicode(ticket_text)) {}

std::optional<ReceiptFact> CommitRuleHits::next() {
    while (index_ < commits_.size()) {
        // The index moves on before the tests, so a skipped or reported commit is not looked at
        // again by the next call.
        const TrailerCommit& commit = commits_[index_++];
        const auto worth_explaining = scan_file_paths(commit.files);
        if (worth_explaining.empty()) continue;
        // One path named in the ticket text is enough to clear the whole commit.
        const bool named = std::any_of(worth_explaining.begin(), worth_explaining.end(),
                                       [&](const std::string& path) { return ticket_text_names_path(path, lowered_text_); });
        if (named) continue;
        ReceiptFact fact;
        fact.fact = std::string(kTrailerUnsupportedPrefix) + "commit " + commit.commit.substr(0, kShortCommitChars);
        // The evidence comes from all of the commit's files, not only those worth explaining: 14
        // files give the first 10, and 3 give all 3.
        const std::size_t kept = std::min(commit.files.size(), kUnsupportedEvidenceCap);
        fact.evidence.assign(commit.files.begin(), commit.files.begin() + static_cast<std::ptrdiff_t>(kept));
        return fact;
    }
    return std::nullopt;
}

SelectedPeers::SelectedPeers(const std::vector<SameContentRow>& rows, const std::vector<std::string>& paths)
    : rows_(rows), paths_(paths.begin(), paths.end()) {}

std::optional<SameContentRow> SelectedPeers::next() {
    if (paths_.empty()) return std::nullopt;
    while (index_ < rows_.size()) {
        const SameContentRow& row = rows_[index_++];
        if (paths_.contains(row.path)) return row;
    }
    return std::nullopt;
}

// Returns the slashed form, which is the spelling the set holds.
std::optional<std::string> keep_path_in_set(const std::set<std::string>& set, std::string_view path) {
    std::string slashed = slash_path(path);
    if (set.contains(slashed)) return slashed;
    return std::nullopt;
}

KeptChangePaths::KeptChangePaths(const std::vector<ChangeEventRow>& events, const std::set<std::string>& kept)
    : events_(events), kept_(kept) {}

std::optional<std::string> KeptChangePaths::next() {
    while (index_ < events_.size()) {
        const ChangeEventRow& event = events_[index_];
        std::optional<std::string> found;
        // Each event takes two passes, first its present path and then its old one, and `index_`
        // moves only after the second. A rename from a to b with both kept gives b, then a on the
        // next call. The flag changes before the return below; otherwise the same side would be
        // returned again.
        if (!old_side_) {
            found = keep_path_in_set(kept_, event.file_path);
            old_side_ = true;
        } else {
            if (event.old_file_path) found = keep_path_in_set(kept_, *event.old_file_path);
            old_side_ = false;
            ++index_;
        }
        if (found) return found;
    }
    return std::nullopt;
}

std::optional<ForeignAgentPath> UnlistedPairs::next() {
    while (index_ < records_.size()) {
        const ForeignAgentPath& record = records_[index_++];
        // Only the path decides, so all records of a listed path are skipped, and an unlisted path
        // is returned once for each of its records.
        if (!listed_.contains(record.path)) return record;
    }
    return std::nullopt;
}

}  // namespace kestrune::services::receipt
