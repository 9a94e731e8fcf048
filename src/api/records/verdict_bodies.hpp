// Request record of PUT /receipts/:id/verdict (internal group): the user's verdict on the
// receipt named by the path. The operation checks the verdict word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// The array form carries both positions; null in the second leaves the note unset.
struct VerdictBody {
    static constexpr std::string_view kRecordName = "VerdictBody";
    std::string verdict;
    std::optional<std::string> note;
    static util::json::RecordRead<VerdictBody> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
