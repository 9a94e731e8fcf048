// The paging query of every list route: `limit` (100 when absent, then at least 1 and at most
// 500) and `after`, the previous page's `next_cursor`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api {

inline constexpr std::uint32_t kDefaultPageSize = 100;
inline constexpr std::uint32_t kMaxPageSize = 500;

struct PaginationParams {
    static constexpr std::string_view kRecordName = "PaginationParams";
    std::optional<std::uint32_t> limit;
    std::optional<std::string> after;  // the previous page's `next_cursor`
    std::vector<QueryMember> query_members() { return {query_optional("limit", limit), query_optional("after", after)}; }
    // `limit` when given, else 100; then at least 1 and at most 500.
    std::uint32_t page_size() const {
        const std::uint32_t size = limit.value_or(kDefaultPageSize);
        return size == 0 ? 1 : (size > kMaxPageSize ? kMaxPageSize : size);
    }
};

}  // namespace kestrune::api
