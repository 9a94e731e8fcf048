// The body of a user's label on one receipt claim (POST /claims/:hash/label). The reader checks
// shape only: the label words, the answer-time ceiling and the "not_mine" rules are the
// operation's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: the first three elements are needed (ms_to_tap may be null); the last three may be
// left off.
struct LabelBody {
    static constexpr std::string_view kRecordName = "LabelBody";
    std::string ticket_id;
    std::string label;
    std::optional<std::uint32_t> ms_to_tap;
    bool attention = false;  // a plain boolean: absent is false, null is refused
    std::optional<std::string> belongs_to_task_id;
    std::optional<std::string> label_key;

    bool operator==(const LabelBody&) const = default;
    static util::json::RecordRead<LabelBody> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
