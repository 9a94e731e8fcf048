// Query-string records: reading the raw query string of a request into one fixed record.
//
// The query is split at '&' (empty pieces skipped), each piece at its first '=' (no '=': the
// empty value), and keys and values decoded as application/x-www-form-urlencoded ('+' is a
// space, %XX a byte, a stray '%' kept, invalid UTF-8 replaced by U+FFFD). Pairs are taken in
// order: an unknown key is skipped; a member given a second time fails at once with
// "duplicate field `x`"; a value that does not convert fails with its conversion's message.
// Afterwards the first absent required member, in declaration order, fails with
// "missing field `x`". Kinds: text (any value), flag ("true"/"false" only), u32/u64 (optional
// '+', digits), i64 (optional sign, digits); leading zeros allowed.
// A failed read is answered by the framework: 400 "text/plain; charset=utf-8" with
// "Failed to deserialize query string: <message>", before the operation (or any lock) runs.
//
// A record type Q declares `static constexpr std::string_view kRecordName` and a member function
// `std::vector<QueryMember> query_members()` binding its fields (the binders below).
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/handler_frame.hpp"

namespace kestrune::api {

enum class QueryPresence { Required, Optional, Defaulted };

struct QueryMember {
    std::string_view name;
    QueryPresence presence;
    // Converts and stores the decoded value; the conversion's message on failure.
    std::function<std::optional<std::string>(std::string_view value)> set;
    // The member's value in debug form ("Some(5)", "None", "\"x\"", "true").
    std::function<std::string()> debug;
};

// The decoded key/value pairs of a raw query string, in order.
std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view raw);

// Why a query string could not be read, in the decoder's words.
struct QueryReadError {
    std::string message;
};

// Reads `raw` into the bound members.
std::expected<void, QueryReadError> read_query(std::string_view raw, const std::vector<QueryMember>& members);

// Conversions of one value, as the record kinds read it; the message on failure.
std::optional<std::string> convert_query_value(std::string_view value, std::string& out);
std::optional<std::string> convert_query_value(std::string_view value, bool& out);
std::optional<std::string> convert_query_value(std::string_view value, std::uint32_t& out);
std::optional<std::string> convert_query_value(std::string_view value, std::uint64_t& out);
std::optional<std::string> convert_query_value(std::string_view value, std::int64_t& out);

// Debug forms of the member kinds.
std::string query_debug(const std::string& value);
std::string query_debug(bool value);
std::string query_debug(std::uint64_t value);
std::string query_debug(std::int64_t value);
inline std::string query_debug(std::uint32_t value) { return query_debug(static_cast<std::uint64_t>(value)); }
template <typename T>
std::string query_debug(const std::optional<T>& value) {
    return value ? "Some(" + query_debug(*value) + ")" : std::string("None");
}

// Binders; the target must outlive the read.
template <typename T>
QueryMember query_required(std::string_view name, T& target) {
    return QueryMember{name, QueryPresence::Required,
                       [&target](std::string_view v) { return convert_query_value(v, target); },
                       [&target] { return query_debug(target); }};
}
// Absent stays none; present (even empty) is converted.
template <typename T>
QueryMember query_optional(std::string_view name, std::optional<T>& target) {
    return QueryMember{name, QueryPresence::Optional,
                       [&target](std::string_view v) -> std::optional<std::string> {
                           T value{};
                           if (auto error = convert_query_value(v, value)) return error;
                           target = std::move(value);
                           return std::nullopt;
                       },
                       [&target] { return query_debug(target); }};
}
// Absent keeps the target's current value (its default).
template <typename T>
QueryMember query_defaulted(std::string_view name, T& target) {
    QueryMember member = query_required(name, target);
    member.presence = QueryPresence::Defaulted;
    return member;
}

template <typename Q>
concept QueryRecord = std::default_initializable<Q> && requires(Q& q) {
    { Q::kRecordName } -> std::convertible_to<std::string_view>;
    { q.query_members() } -> std::same_as<std::vector<QueryMember>>;
};

template <QueryRecord Q>
std::expected<Q, QueryReadError> read_query_record(std::string_view raw) {
    Q record;
    if (auto read = read_query(raw, record.query_members()); !read) return std::unexpected(read.error());
    return record;
}

// "Name { a: Some(\"x\"), b: None }", for log spans.
template <QueryRecord Q>
std::string query_debug_form(const Q& record) {
    std::string out(Q::kRecordName);
    out += " { ";
    bool first = true;
    for (const auto& member : const_cast<Q&>(record).query_members()) {
        if (!first) out += ", ";
        first = false;
        out += member.name;
        out += ": ";
        out += member.debug();
    }
    out += " }";
    return out;
}

// The framework's answer to an unreadable query string.
Response query_rejection(std::string_view message);

// Frame options that read the query as Q into `request.extensions` before the body phase.
template <QueryRecord Q>
FrameOptions with_query(FrameOptions options = {}) {
    options.extract_head = chain_extract(std::move(options.extract_head), [](Request& request) -> std::optional<Response> {
        auto record = read_query_record<Q>(request.http.query);
        if (!record) return query_rejection(record.error().message);
        request.extensions.insert(std::move(*record));
        return std::nullopt;
    });
    return options;
}

// The record read by `with_query<Q>`; only valid inside an operation framed with it.
template <QueryRecord Q>
const Q& query_of(const Request& request) {
    return *request.extensions.get<Q>();
}

}  // namespace kestrune::api
