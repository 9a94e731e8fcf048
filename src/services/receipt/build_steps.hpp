// The small steps the receipt build assembles its lists with. Each step object yields its next
// item from `next()`, or nothing once its input is used up; `collect` gathers every item in order.
// A step looks only as far into its input as its next item needs.
//
// Paths are normalised by turning every '\' into '/' and nothing else; sorted sets compare bytes.
// The distinctive-word step of the same family is `path_variants` of the path rules.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

template <typename Step>
auto collect(Step&& step) {
    std::vector<typename std::remove_cvref_t<decltype(*step.next())>> items;
    while (auto item = step.next()) items.push_back(std::move(*item));
    return items;
}

// The nine dependency manifest and lockfile names, compared with the lower-cased file name
// exactly ("yarn.lock" is not among them).
bool is_dependency_manifest_name(std::string_view lowered_file_name);
// True when the path's file name, lower-cased, is one of them (the "manifest or lockfile changed"
// filter).
bool is_manifest_or_lockfile(std::string_view path);

// The files of one commit whose ticket trailer names the ticket.
struct TrailerCommit {
    std::string commit;
    std::vector<std::string> files;
};

// "trailer unsupported: commit <7 chars>" for each trailer commit none of whose files worth
// explaining the ticket text names; evidence the commit's first ten files as stored.
class CommitRuleHits {
public:
    CommitRuleHits(const std::vector<TrailerCommit>& commits, std::string_view ticket_text);
    std::optional<ReceiptFact> next();

private:
    const std::vector<TrailerCommit>& commits_;
    std::string lowered_text_;
    std::size_t index_ = 0;
};

// Copies of the same-content rows whose path equals one of `paths` (byte-exact); nothing when
// `paths` is empty.
class SelectedPeers {
public:
    SelectedPeers(const std::vector<SameContentRow>& rows, const std::vector<std::string>& paths);
    std::optional<SameContentRow> next();

private:
    const std::vector<SameContentRow>& rows_;
    std::set<std::string_view> paths_;
    std::size_t index_ = 0;
};

// Each change event's path and then its old path, normalised, when `kept` holds it.
class KeptChangePaths {
public:
    KeptChangePaths(const std::vector<ChangeEventRow>& events, const std::set<std::string>& kept);
    std::optional<std::string> next();

private:
    const std::vector<ChangeEventRow>& events_;
    const std::set<std::string>& kept_;
    std::size_t index_ = 0;
    bool old_side_ = false;
};
// The step function: the normalised path when the set holds it.
std::optional<std::string> keep_path_in_set(const std::set<std::string>& set, std::string_view path);

// The records (path, optional ticket id) whose path `listed` does not hold, in order.
class UnlistedPairs {
public:
    UnlistedPairs(const std::vector<ForeignAgentPath>& records, const std::set<std::string>& listed)
        : records_(records), listed_(listed) {}
    std::optional<ForeignAgentPath> next();

private:
    const std::vector<ForeignAgentPath>& records_;
    const std::set<std::string>& listed_;
    std::size_t index_ = 0;
};

}  // namespace kestrune::services::receipt
