// The query-string records of the version-history routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// No member is required, so a request without a query string is valid and leaves all three unset.
// `limit` is signed and this record puts no bounds on it.
struct HistoryQuery {
    static constexpr std::string_view kRecordName = "HistoryQuery";
    std::optional<std::string> cursor;
    std::optional<std::int64_t> limit;
    std::optional<bool> include_scans;
    std::vector<QueryMember> query_members() {
        return {query_optional("cursor", cursor), query_optional("limit", limit),
                query_optional("include_scans", include_scans)};
    }
};

// One set of members under two record names. `Tag` must offer a static `kName`; it affects nothing
// else, yet the two instantiations are distinct types, so a handler for one cannot be given the
// other by mistake.
template <typename Tag>
struct VersionEventsQuery {
    static constexpr std::string_view kRecordName = Tag::kName;
    std::string entity_type;
    std::string entity_id;
    std::optional<std::int64_t> limit;
    std::vector<QueryMember> query_members() {
        return {query_required("entity_type", entity_type), query_required("entity_id", entity_id),
                query_optional("limit", limit)};
    }
};

namespace query_names {
// These tags are never instantiated here; they only carry a name into the template.
struct EventsQuery { static constexpr std::string_view kName = "EventsQuery"; };
struct EventsMcpQuery { static constexpr std::string_view kName = "EventsMcpQuery"; };
}  // namespace query_names

using EventsQuery = VersionEventsQuery<query_names::EventsQuery>;
using EventsMcpQuery = VersionEventsQuery<query_names::EventsMcpQuery>;

}  // namespace kestrune::api::records
