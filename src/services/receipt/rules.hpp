// Why does each touched file belong to the ticket? The deterministic rules that sort every touched
// file into one explanation class (claimed by the ticket text, test of a claimed file, shared hub,
// folder of two anchoring files) or into the unexplained files. Pure; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

// Seven ordered lists of slashed paths, each in byte order. Every cleaned touched path is in
// exactly one of claimed, test_stem, hubs, directory and unexplained; attested and declared are
// subsets of unexplained.
struct Classification {
    std::vector<std::string> claimed;      // the ticket text mentions them
    std::vector<std::string> attested;     // the agent's claimed files alone would explain them
    std::vector<std::string> test_stem;    // tests of a claimed file
    std::vector<std::string> hubs;         // shared files any ticket may touch
    std::vector<std::string> directory;    // in a folder holding two or more anchoring files
    std::vector<std::string> unexplained;  // everything else, the declared files included
    std::vector<std::string> declared;     // explained files the agent put out of scope
    bool operator==(const Classification&) const = default;
};

// `claimed_files`: the agent's claimed files (slashed; empty without claims). `hub_keys`: the
// project's hub files as path keys (`hub_file_set`). `out_of_scope`: the touched files the agent
// declared out of scope (empty without claims).
Classification classify_touched_files(const std::vector<std::string>& touched_paths, std::string_view ticket_text,
                                      const std::set<std::string>& claimed_files,
                                      const std::set<std::string>& hub_keys,
                                      const std::set<std::string>& out_of_scope);

}  // namespace kestrune::services::receipt
