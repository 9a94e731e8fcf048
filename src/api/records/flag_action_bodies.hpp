// Request record of POST /receipts/:id/flag-actions (internal group, human-verdict route): the
// developer's answer to a flagged group of a receipt. The operation checks `action`, the range
// of `ms_to_tap` and the actor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// `action`, the only required member, is third; in the array form every other position may be
// left off the end, so the shortest array is [label_key, hash, action].
struct FlagActionBody {
    static constexpr std::string_view kRecordName = "FlagActionBody";
    std::optional<std::string> label_key;
    std::optional<std::string> hash;
    std::string action;  // free text here
    std::optional<std::uint32_t> ms_to_tap;
    std::optional<std::string> to_task_id;
    std::optional<std::string> new_ticket_name;
    static util::json::RecordRead<FlagActionBody> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
