// Which of a receipt's changed paths are risky (a new dependency, a path category such as CI or
// migration, a deleted test), and the fact naming the risky ones the ticket text does not mention.
// Pure; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

struct RiskyPath {
    std::string category;  // "new_dependency", "test_deleted" or a path category
    bool hub = false;
    bool operator==(const RiskyPath&) const = default;
};

// The risky changed paths, by path text. New dependency (from the facts) wins over the path's
// category, which wins over a deleted test (from the facts). `hub_keys` from `hub_file_set`.
std::map<std::string, RiskyPath> risky_paths(const std::vector<std::string>& changed_paths,
                                             const std::vector<ReceiptFact>& facts,
                                             const std::set<std::string>& hub_keys);

// "risky path outside the ticket: <path> [<category>]" for each risky path that is not a hub and
// that the ticket text does not name, in path order.
std::vector<ReceiptFact> risky_path_facts(const std::map<std::string, RiskyPath>& risky, std::string_view ticket_text);

}  // namespace kestrune::services::receipt
