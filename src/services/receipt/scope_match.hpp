// What the agent's claims (the claims JSON of its task report: "files_touched" and free-text
// "out_of_scope" statements) say about a receipt's touched files: which files it claims, which
// files an out-of-scope statement names, and the admission facts. Pure; any thread. A claims text
// that is absent, not JSON, not an object, or lacks the array gives nothing.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

// The string elements of the array `member`, trimmed of Unicode white space, empty ones dropped.
// `claim_out_of_scope` is this with "out_of_scope".
std::vector<std::string> attestation_strings(const std::optional<std::string>& claims_json, std::string_view member);

// "files_touched", slashed, as a set (case kept). Also known as `claimed_touched_paths`.
std::set<std::string> attested_files_touched(const std::optional<std::string>& claims_json);

// Touched paths prepared for matching statements against.
struct PathIndex {
    std::vector<std::string> paths;    // slashed, byte order, unique, case kept
    std::vector<std::string> lowered;  // the same, lower-cased
    std::map<std::string, std::size_t> name_counts;  // lower-cased file name -> paths having it
};
PathIndex path_index(const std::vector<std::string>& paths);

// The paths of the index that one statement names (exact path, absolute path ending in it, unique
// trailing part, unique file name with an extension), in index order, each once.
std::vector<std::string> statement_paths(std::string_view statement, const PathIndex& index);

// The touched paths that any out-of-scope statement names, sorted. Also known as
// `claimed_out_of_scope_paths`.
std::set<std::string> out_of_scope_paths(const std::optional<std::string>& claims_json,
                                         const std::vector<std::string>& touched_paths);

// "agent admitted: <statement>" per out-of-scope statement, each with the touched paths its
// statement names that are in `allowed`.
// Also known as `admitted_out_of_scope_facts`.
std::vector<ReceiptFact> admission_facts_with_paths(const std::optional<std::string>& claims_json,
                                                    const std::vector<std::string>& touched_paths,
                                                    const std::set<std::string>& allowed);

// The texts of `list` that are in `set` and equal to an entry of `among`, in `list` order
// (the steps of `next_listed_member`; the receipt's admitted set is this over the unexplained
// files, the out-of-scope set and this ticket's files).
std::vector<std::string> listed_members(const std::vector<std::string>& list, const std::set<std::string>& set,
                                        const std::vector<std::string>& among);

}  // namespace kestrune::services::receipt
