// The diffs a judgement packet carries, for tests that read what reached the gateway.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

// Every "diff" string of a packet body, wherever it stands.
inline void collect_diffs(const nlohmann::json& value, std::vector<std::string>& diffs) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "diff" && member.is_string()) {
                diffs.push_back(member.get<std::string>());
            } else {
                collect_diffs(member, diffs);
            }
        }
    } else if (value.is_array()) {
        for (const auto& member : value) collect_diffs(member, diffs);
    }
}

}  // namespace kestrune::testing
