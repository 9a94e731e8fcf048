// The members a partial update asks for: each engaged optional becomes a member of the patch that
// the local-write road applies; an absent one keeps its stored value.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace kestrune::sync {

template <class T>
void put_requested(nlohmann::json& patch, const char* key, const std::optional<T>& value) {
    if (value) patch[key] = *value;
}

}  // namespace kestrune::sync
