// The query-string records of the local API's operations (read by api/query_record.hpp).
//
// Members are listed in declaration order, which decides which missing member is named first and
// the order of the debug form. Records of one shape share one reading template but stay distinct
// types, each with its own name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api {

// ---- list paging ----

inline constexpr std::uint32_t kDefaultPageSize = 100;
// A larger request is reduced, not refused: limit=1000 gives pages of 500.
inline constexpr std::uint32_t kMaxPageSize = 500;

// `limit` keeps what the client sent, which is also what the debug form shows; code that fetches
// rows should take `page_size()` instead.
struct PaginationParams {
    static constexpr std::string_view kRecordName = "PaginationParams";
    std::optional<std::uint32_t> limit;
    std::optional<std::string> after;  // the previous page's `next_cursor`
    // The binders capture references to this object's fields, so the list must not be used after
    // the record is moved or destroyed. The same holds for the other records here.
    std::vector<QueryMember> query_members() { return {query_optional("limit", limit), query_optional("after", after)}; }
    // `limit` when given, else 100; then at least 1 and at most 500.
    std::uint32_t page_size() const {
        // Absent and zero differ: no limit gives 100, limit=0 gives 1.
        const std::uint32_t size = limit.value_or(kDefaultPageSize);
        return size == 0 ? 1 : (size > kMaxPageSize ? kMaxPageSize : size);
    }
};

// ---- shared shapes ----

template <typename Tag>
struct RequiredProjectIdQuery {
    // The tag supplies nothing but the name, yet it makes each alias a separate type, so
    // `query_of` finds exactly the record that `with_query` stored.
    static constexpr std::string_view kRecordName = Tag::kName;
    std::string project_id;
    // `member_kind` looks members up by name for the ownership check, so renaming one here also
    // affects which row that check sees. An empty "project_id=" passes the read.
    std::vector<QueryMember> query_members() { return {query_required("project_id", project_id)}; }
};

template <typename Tag>
struct OptionalProjectIdQuery {
    static constexpr std::string_view kRecordName = Tag::kName;
    std::optional<std::string> project_id;
    // Absent leaves none, while "project_id=" gives a present, empty string; testing for presence
    // alone does not rule out an empty id.
    std::vector<QueryMember> query_members() { return {query_optional("project_id", project_id)}; }
};

template <typename Tag>
struct ScanIdQuery {
    static constexpr std::string_view kRecordName = Tag::kName;
    std::string scan_id;
    // The id is taken as text in whatever form it was sent; reading does not look up the scan.
    std::vector<QueryMember> query_members() { return {query_required("scan_id", scan_id)}; }
};

template <typename Tag>
struct VersionEventsQuery {
    static constexpr std::string_view kRecordName = Tag::kName;
    std::string entity_type;
    std::string entity_id;
    // Signed and unbounded at this stage: limit=-5 is read as -5, so the range is up to the
    // operation.
    std::optional<std::int64_t> limit;
    std::vector<QueryMember> query_members() {
        // The two required members together name one row. If both are absent, the error names
        // `entity_type`, the first in this list.
        return {query_required("entity_type", entity_type), query_required("entity_id", entity_id),
                query_optional("limit", limit)};
    }
};

namespace query_names {
// The tags sit in their own namespace so that each can share its name with the alias below. They
// are used as types and hold no data.
struct CoverageQuery { static constexpr std::string_view kName = "CoverageQuery"; };
struct SummaryParams { static constexpr std::string_view kName = "SummaryParams"; };
struct ReceiptProjectQuery { static constexpr std::string_view kName = "ReceiptProjectQuery"; };
struct PurgeIgnoredCountQuery { static constexpr std::string_view kName = "PurgeIgnoredCountQuery"; };
struct CoverageMcpQuery { static constexpr std::string_view kName = "CoverageMcpQuery"; };
struct StalenessMcpQuery { static constexpr std::string_view kName = "StalenessMcpQuery"; };
struct EstimateQuery { static constexpr std::string_view kName = "EstimateQuery"; };
struct ListGapsQuery { static constexpr std::string_view kName = "ListGapsQuery"; };
struct EventsQuery { static constexpr std::string_view kName = "EventsQuery"; };
struct EventsMcpQuery { static constexpr std::string_view kName = "EventsMcpQuery"; };
}  // namespace query_names

using CoverageQuery = RequiredProjectIdQuery<query_names::CoverageQuery>;
using SummaryParams = RequiredProjectIdQuery<query_names::SummaryParams>;
using ReceiptProjectQuery = RequiredProjectIdQuery<query_names::ReceiptProjectQuery>;
using PurgeIgnoredCountQuery = RequiredProjectIdQuery<query_names::PurgeIgnoredCountQuery>;
using CoverageMcpQuery = OptionalProjectIdQuery<query_names::CoverageMcpQuery>;
using StalenessMcpQuery = OptionalProjectIdQuery<query_names::StalenessMcpQuery>;
using EstimateQuery = ScanIdQuery<query_names::EstimateQuery>;
using ListGapsQuery = ScanIdQuery<query_names::ListGapsQuery>;
using EventsQuery = VersionEventsQuery<query_names::EventsQuery>;
using EventsMcpQuery = VersionEventsQuery<query_names::EventsMcpQuery>;

// ---- one-of-a-kind records ----

struct ListEdgeChangesQuery {
    static constexpr std::string_view kRecordName = "ListEdgeChangesQuery";
    std::optional<std::string> status;
    // Free text: an unknown status is not refused by the read. With no required member, an empty
    // query is valid too.
    std::vector<QueryMember> query_members() { return {query_optional("status", status)}; }
};

struct ListClaimsQuery {
    static constexpr std::string_view kRecordName = "ListClaimsQuery";
    std::optional<std::string> consume;  // text, not a flag: the operation decides its meaning
    // Read as text, "consume=1" and a bare "consume" both pass, where a flag member would answer
    // 400.
    std::vector<QueryMember> query_members() { return {query_optional("consume", consume)}; }
};

struct ResolveContextQuery {
    static constexpr std::string_view kRecordName = "ResolveContextQuery";
    std::string project_id;
    std::string scope;
    std::optional<std::string> map_kind;
    std::optional<std::string> map_scope_level;
    // Three states: absent, true and false, so the operation can tell an explicit false from no
    // choice.
    std::optional<bool> include_hidden;
    std::vector<QueryMember> query_members() {
        // `project_id` comes first, so a query with neither required member is refused for
        // `project_id`, not `scope`.
        return {query_required("project_id", project_id), query_required("scope", scope),
                query_optional("map_kind", map_kind), query_optional("map_scope_level", map_scope_level),
                query_optional("include_hidden", include_hidden)};
    }
};

struct InstallParams {
    static constexpr std::string_view kRecordName = "InstallParams";
    // The initialiser is the default: an absent member leaves it untouched. A bare "dry_run" does
    // not switch it on but fails, since its value is empty.
    bool dry_run = false;
    std::vector<QueryMember> query_members() { return {query_defaulted("dry_run", dry_run)}; }
};

struct TaxonomyListParams {
    static constexpr std::string_view kRecordName = "TaxonomyListParams";
    std::optional<std::string> project_id;
    std::optional<std::string> domain;
    std::optional<std::string> source;
    std::vector<QueryMember> query_members() {
        // The filters are independent; the read accepts any combination, including none.
        return {query_optional("project_id", project_id), query_optional("domain", domain),
                query_optional("source", source)};
    }
};

struct ChangeListParams {
    static constexpr std::string_view kRecordName = "ChangeListParams";
    std::string project_id;
    std::optional<std::string> classification;
    std::optional<std::string> user_action;
    // Kept as text and not checked for form here. A '+' in it must be sent as %2B, or it arrives
    // as a space.
    std::optional<std::string> since;
    // Unlike `PaginationParams`, no default and no upper bound are applied here; absent stays none
    // and 4294967295 is accepted. Negative values already fail the read.
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("classification", classification),
                query_optional("user_action", user_action),   query_optional("since", since),
                query_optional("limit", limit),               query_optional("offset", offset)};
    }
};

struct ListReceiptsQuery {
    static constexpr std::string_view kRecordName = "ListReceiptsQuery";
    std::string project_id;
    // This flag and the two after it are optional, so awaiting=false arrives as a present false
    // and differs from leaving it out.
    std::optional<bool> awaiting;
    std::optional<bool> quiet;
    std::optional<bool> no_evidence;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("awaiting", awaiting),
                query_optional("quiet", quiet), query_optional("no_evidence", no_evidence)};
    }
};

struct ListItemsQuery {
    static constexpr std::string_view kRecordName = "ListItemsQuery";
    std::string scan_id;
    std::optional<std::string> status;
    std::vector<QueryMember> query_members() {
        // `scan_id` is required as in `ScanIdQuery`, with a status filter that passes as unchecked
        // text.
        return {query_required("scan_id", scan_id), query_optional("status", status)};
    }
};

struct ReceiptExportQuery {
    static constexpr std::string_view kRecordName = "ReceiptExportQuery";
    std::string project_id;
    // A plain bool, so the operation cannot tell an absent member from include_packets=false.
    bool include_packets = false;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_defaulted("include_packets", include_packets)};
    }
};

struct HistoryQuery {
    static constexpr std::string_view kRecordName = "HistoryQuery";
    std::optional<std::string> cursor;
    // Signed, so zero and negative limits pass the read, unlike the unsigned limit of
    // `PaginationParams`.
    std::optional<std::int64_t> limit;
    std::optional<bool> include_scans;
    std::vector<QueryMember> query_members() {
        return {query_optional("cursor", cursor), query_optional("limit", limit),
                query_optional("include_scans", include_scans)};
    }
};

struct GetNodeQuery {
    static constexpr std::string_view kRecordName = "GetNodeQuery";
    // One text value: a second "sections=" fails as a duplicate, so several sections have to
    // travel in a single value.
    std::optional<std::string> sections;
    std::optional<bool> full;
    // Zero is accepted and distinct from absent; "-1" fails as an invalid digit.
    std::optional<std::uint64_t> chunk;
    std::vector<QueryMember> query_members() {
        return {query_optional("sections", sections), query_optional("full", full), query_optional("chunk", chunk)};
    }
};

struct ResolveContextMcpQuery {
    static constexpr std::string_view kRecordName = "ResolveContextMcpQuery";
    std::optional<std::string> project_id;
    std::string scope;
    std::vector<QueryMember> query_members() {
        // The map members and `include_hidden` of `ResolveContextQuery` are not bound here, so a
        // client sending them gets no error and no effect.
        return {query_optional("project_id", project_id), query_required("scope", scope)};
    }
};

struct HookFilterQuery {
    static constexpr std::string_view kRecordName = "HookFilterQuery";
    std::string project_id;
    std::string trigger_event;
    std::vector<QueryMember> query_members() {
        // Both are needed: a query with `project_id` alone is refused with the missing
        // `trigger_event`.
        return {query_required("project_id", project_id), query_required("trigger_event", trigger_event)};
    }
};

struct HookFilterMcpQuery {
    static constexpr std::string_view kRecordName = "HookFilterMcpQuery";
    std::optional<std::string> project_id;
    std::string trigger_event;
    std::vector<QueryMember> query_members() {
        // With an empty query the error names `trigger_event`, because `project_id` may be absent.
        return {query_optional("project_id", project_id), query_required("trigger_event", trigger_event)};
    }
};

// Shared by both report records. It is a default and not a bound: limit=0 stays 0 and large values
// pass unchanged.
inline constexpr std::uint32_t kDefaultReportsLimit = 20;

struct ListReportsQuery {
    static constexpr std::string_view kRecordName = "ListReportsQuery";
    std::string project_id;
    // Needed for more than the default: `read_query_record` default-initialises the record, so
    // without this an absent limit would leave an indeterminate number.
    std::uint32_t limit = kDefaultReportsLimit;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_defaulted("limit", limit)};
    }
};

struct ListReportsMcpQuery {
    static constexpr std::string_view kRecordName = "ListReportsMcpQuery";
    std::optional<std::string> project_id;
    std::uint32_t limit = kDefaultReportsLimit;
    std::vector<QueryMember> query_members() {
        // An absent limit keeps 20, but "limit=" fails, because a present empty value is converted
        // like any other.
        return {query_optional("project_id", project_id), query_defaulted("limit", limit)};
    }
};

struct SearchQuery {
    static constexpr std::string_view kRecordName = "SearchQuery";
    std::string q;
    std::optional<std::string> project_id;
    // `q` must be present but may be empty: "q=" passes the read as an empty search text.
    std::vector<QueryMember> query_members() { return {query_required("q", q), query_optional("project_id", project_id)}; }
};

struct AccountQuery {
    static constexpr std::string_view kRecordName = "AccountQuery";
    std::string account_id;
    // Presence is the whole check made here; whether the account exists is not looked at.
    std::vector<QueryMember> query_members() { return {query_required("account_id", account_id)}; }
};

struct AgentMapQuery {
    static constexpr std::string_view kRecordName = "AgentMapQuery";
    std::optional<bool> include_hidden;
    std::optional<std::string> intent;
    std::vector<QueryMember> query_members() {
        // An empty query is valid and leaves both as none; `intent` is taken as free text.
        return {query_optional("include_hidden", include_hidden), query_optional("intent", intent)};
    }
};

struct ListWorkIntentsQuery {
    static constexpr std::string_view kRecordName = "ListWorkIntentsQuery";
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;
    std::vector<QueryMember> query_members() {
        // Neither id is required and neither excludes the other, so the operation has to handle
        // both, one or none being present.
        return {query_optional("task_id", task_id), query_optional("session_id", session_id)};
    }
};

struct BelongsCandidatesQuery {
    static constexpr std::string_view kRecordName = "BelongsCandidatesQuery";
    std::optional<std::string> q;
    std::optional<std::string> hash;
    // The read does not demand one of the two: an empty query gives a record with both absent, and
    // a query with both keeps both.
    std::vector<QueryMember> query_members() { return {query_optional("q", q), query_optional("hash", hash)}; }
};

}  // namespace kestrune::api
