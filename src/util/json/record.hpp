// Declarative reading of JSON records (objects with a fixed member list) on top of `Parser`.
//
// A record is read from an object (members by key, in any order) or from its array form
// (members' values in declaration order). Failures carry their full text: the member path and
// ": " when the path is not empty, the message, then " at line L column C", and whether the
// JSON itself was malformed (`Syntax`) or well-formed but of the wrong shape (`Shape`).
// Shape messages: "missing field `x`", "duplicate field `x`", "unknown field `x`, expected one
// of `a`, `b`, `c`" (two names: "`a` or `b`"; one: "`a`"), "invalid type: <found>, expected
// <what>", "invalid value: <found>, expected <what>", "invalid length N, expected struct R with
// M elements".
//
// Member paths: keys joined by ".", list positions as "[i]" (e.g. existing_phases[1].name); an
// element of a top-level array form is just "[i]".
// Each reader below prefixes the errors it raises with the path it was given; errors returned
// by a nested reader already carry their own path and are passed on unchanged.
//
// A record may also gather part of its members from the members its rules do not name
// (`read_record_gathering`): those are kept until the object closes and then read by name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "util/json/reader.hpp"

namespace kestrune::util::json {

struct ReadFailure {
    enum class Kind { Syntax, Shape };
    Kind kind = Kind::Syntax;
    std::string message;  // full text, path and position included
    std::string path;     // the member path where the failure arose (may be empty)
    std::string reason;   // the message alone, without path and position
    JsonError to_json_error() const { return JsonError{message}; }
};

// The text of a reader error without its trailing " at line L column C", when it has one.
std::string_view without_position(std::string_view text);

// The failure's text without its leading member path ("<reason> at line L column C"), the form a
// stored column's reader reports: the text alone locates the failure.
std::string without_path(const ReadFailure& failure);

template <typename T>
using RecordRead = std::expected<T, ReadFailure>;

enum class Presence {
    Required,   // absence refused ("missing field `x`")
    Optional,   // absence (object form only) gives none; the reader handles null
    Defaulted,  // absence, also off the end of the array form, keeps the default
};

enum class UnknownMembers { Ignore, Refuse };

// What elements after the last rule of the array form are: bytes the record does not take
// ("trailing characters", a syntax failure), or a shape failure that counts every element
// ("invalid length N, expected fewer elements in array"), as a reader of a whole value gives it.
enum class ExtraElements { TrailingCharacters, InvalidLength };

// The number "invalid length N" names when the array form ends before a member it may not leave
// off: that member's position (the defaulted members before it take their defaults), or the count
// of values the array held.
enum class ShortLength { MissingPosition, ValuesPresent };

struct MemberRule {
    std::string_view name;
    Presence presence;
    // Reads the member's value (the parser is at the value) with the member's path.
    std::function<RecordRead<void>(Parser&, const std::string& path)> read;
};

// Reads a record of the given rules at the parser's position. `record_name` names the record
// in "struct <name>" expectations.
RecordRead<void> read_record(Parser& parser, const std::string& path, std::string_view record_name,
                             const std::vector<MemberRule>& rules, UnknownMembers unknown = UnknownMembers::Ignore,
                             ExtraElements extra = ExtraElements::TrailingCharacters,
                             ShortLength short_length = ShortLength::MissingPosition);

// Reads a whole text holding one record, refusing anything after it ("trailing characters").
RecordRead<void> read_record_text(std::string_view text, std::string_view record_name,
                                  const std::vector<MemberRule>& rules, UnknownMembers unknown = UnknownMembers::Ignore,
                                  ReadOptions options = {});

// Reads a record of type R through the rules `members(record)` binds to a fresh R:
//     return read_record_as<R>(parser, path, [](R& r) { return std::vector<MemberRule>{...}; });
template <typename R, typename Members>
RecordRead<R> read_record_as(Parser& parser, const std::string& path, Members members,
                             UnknownMembers unknown = UnknownMembers::Ignore,
                             ExtraElements extra = ExtraElements::TrailingCharacters,
                             ShortLength short_length = ShortLength::MissingPosition);

// A member gathered from an object's remaining members. Its value was read whole (counting
// towards the nesting limit) and kept; `read` takes it once the object has closed and refuses
// (`invalid`) with the bare message (such as "invalid type: boolean `true`, expected f64"), which
// the reader places.
struct GatheredRule {
    std::string_view name;
    std::function<Result<void>(const nlohmann::json& value)> read;
};

// Object form only (any other value, an array included, is refused as "invalid type: ...,
// expected struct <name>"). Members named by `rules` are read as `read_record` reads them; every
// other member's value is read whole and, when `gathered` names it, kept. After the closing brace
// the kept members are read in arrival order by their gathered rules; a gathered name given twice
// is refused with "duplicate field `x`". These refusals carry the record's own path (none at the
// top level) and stand at the object's end. Members named by neither list are dropped.
RecordRead<void> read_record_gathering(Parser& parser, const std::string& path, std::string_view record_name,
                                       const std::vector<MemberRule>& rules,
                                       const std::vector<GatheredRule>& gathered);

// Readers of a kept value by kind: any number as f64, a boolean, a text ("a string"), an
// unsigned integer ("u64": a negative integer is an invalid value, a fraction an invalid type).
Result<double> kept_double(const nlohmann::json& value);
Result<bool> kept_boolean(const nlohmann::json& value);
Result<std::string> kept_text(const nlohmann::json& value);
Result<std::uint64_t> kept_unsigned(const nlohmann::json& value);
bool kept_is_null(const nlohmann::json& value);

// Members set aside in arrival order (an internally tagged record's members, kept until its tag
// is known), read as a record whose members `rules` name, all required: a member no rule names is
// skipped, one given twice refused with "duplicate field `x`", the first absent one (rule order)
// with "missing field `x`". Failures carry the bare message; the caller places it.
using KeptMembers = std::vector<std::pair<std::string, nlohmann::json>>;
Result<void> read_kept_record(const KeptMembers& kept, const std::vector<GatheredRule>& rules);

// A unit variant of an enumeration `names` (declared order), as its index: a string naming it, or
// an object whose one member is the name with the value null. A string naming none gives "unknown
// variant `x`, expected one of `a`, `b`", a member value other than null "invalid type: ...,
// expected unit", any other value "expected value".
RecordRead<std::size_t> read_unit_variant(Parser& parser, const std::string& path,
                                          const std::vector<std::string_view>& names);
// A variant's name alone (a tag): a string naming one of `names`, else "unknown variant" as above;
// a value that is not a string: "invalid type: ..., expected variant identifier".
RecordRead<std::size_t> read_variant_name(Parser& parser, const std::string& path,
                                          const std::vector<std::string_view>& names);

// A gathered optional member: null or absence leaves the target empty.
template <typename T, typename ReadFn>
GatheredRule gather_optional(std::string_view name, std::optional<T>& target, ReadFn read) {
    return GatheredRule{name, [&target, read](const nlohmann::json& value) -> Result<void> {
        if (kept_is_null(value)) {
            target.reset();
            return {};
        }
        auto read_value = read(value);
        if (!read_value) return fail(std::move(read_value.error()));
        target = std::move(*read_value);
        return {};
    }};
}

// Member paths.
std::string member_path(const std::string& path, std::string_view key);
std::string element_path(const std::string& path, std::size_t index);

// The expectation part of "unknown field": "one of `a`, `b`, `c`", "`a` or `b`", "`a`".
std::string expected_names(const std::vector<std::string_view>& names);

// Value readers by kind (expectations "a string", "a boolean", "u32", "i64", "f64"...).
RecordRead<std::string> read_text(Parser& parser, const std::string& path);
RecordRead<bool> read_boolean(Parser& parser, const std::string& path);
RecordRead<std::uint64_t> read_unsigned(Parser& parser, const std::string& path, std::uint64_t max = UINT64_MAX,
                                        std::string_view width = "u64");
RecordRead<std::int64_t> read_signed(Parser& parser, const std::string& path, std::int64_t min = INT64_MIN,
                                     std::int64_t max = INT64_MAX, std::string_view width = "i64");
RecordRead<double> read_double(Parser& parser, const std::string& path);  // integers converted
RecordRead<std::uint32_t> read_u32(Parser& parser, const std::string& path);
RecordRead<std::int64_t> read_i64(Parser& parser, const std::string& path);
// A list of texts, possibly empty; a non-string element is refused under its "[i]" path.
RecordRead<std::vector<std::string>> read_text_list(Parser& parser, const std::string& path);
// A free-form value; object members ordered by key, a repeated key keeps its last value.
RecordRead<nlohmann::json> read_free_form(Parser& parser, const std::string& path);
// True (value consumed) when the next value is null: for optional members.
RecordRead<bool> read_null_if_present(Parser& parser, const std::string& path);

// A list: each element read by `element` with its "[i]" path.
template <typename T>
RecordRead<std::vector<T>> read_list(Parser& parser, const std::string& path,
                                     const std::function<RecordRead<T>(Parser&, const std::string&)>& element);

// The failure for a value of the wrong kind at the parser's position: the value is read to
// describe it ("string \"x\"", "integer `5`", "null", "sequence", "map"...).
ReadFailure invalid_type(Parser& parser, const std::string& path, std::string_view expected);
// Prefixes a parser error with the path (a syntax failure).
ReadFailure syntax_failure(const std::string& path, const JsonError& error);
// A shape failure at the parser's position (just after what was consumed).
ReadFailure shape_failure(const Parser& parser, const std::string& path, std::string_view message);
// A shape failure about the member key just read (such as "duplicate field `x`"), placed after
// the key and the white space that follows it.
ReadFailure shape_failure_after_key(Parser& parser, const std::string& path, std::string_view message);

// Rule builders binding a member to a target through a value reader
// (`RecordRead<T> read(Parser&, const std::string& path)`). The target must outlive the read.
template <typename T, typename ReadFn>
MemberRule bind_member(std::string_view name, Presence presence, T& target, ReadFn read) {
    return MemberRule{name, presence, [&target, read](Parser& parser, const std::string& path) -> RecordRead<void> {
        auto value = read(parser, path);
        if (!value) return std::unexpected(value.error());
        target = std::move(*value);
        return {};
    }};
}

// An optional member: absent or null leaves the target empty. With `Presence::Defaulted` it may
// also be left off the end of the array form.
template <typename T, typename ReadFn>
MemberRule bind_optional(std::string_view name, std::optional<T>& target, ReadFn read,
                         Presence presence = Presence::Optional) {
    return MemberRule{name, presence, [&target, read](Parser& parser, const std::string& path) -> RecordRead<void> {
        auto is_null = read_null_if_present(parser, path);
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) {
            target.reset();
            return {};
        }
        auto value = read(parser, path);
        if (!value) return std::unexpected(value.error());
        target = std::move(*value);
        return {};
    }};
}

// A member of an update body, in three states: absent leaves the target empty (keep the stored
// value), null gives an empty inner value (clear it), a value of the kind sets it. Like every
// defaulted member it may be left off the end of the array form.
template <typename T, typename ReadFn>
MemberRule bind_three_state(std::string_view name, std::optional<std::optional<T>>& target, ReadFn read) {
    return MemberRule{name, Presence::Defaulted, [&target, read](Parser& parser, const std::string& path) -> RecordRead<void> {
        auto is_null = read_null_if_present(parser, path);
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) {
            target.emplace();
            return {};
        }
        auto value = read(parser, path);
        if (!value) return std::unexpected(value.error());
        target.emplace(std::move(*value));
        return {};
    }};
}

// ---- template definitions ----

template <typename R, typename Members>
RecordRead<R> read_record_as(Parser& parser, const std::string& path, Members members, UnknownMembers unknown,
                             ExtraElements extra, ShortLength short_length) {
    R record;
    if (auto read = read_record(parser, path, R::kRecordName, members(record), unknown, extra, short_length); !read) {
        return std::unexpected(read.error());
    }
    return record;
}

namespace detail {
RecordRead<bool> begin_list(Parser& parser, const std::string& path);
RecordRead<bool> next_list_element(Parser& parser, const std::string& path);
}  // namespace detail

template <typename T>
RecordRead<std::vector<T>> read_list(Parser& parser, const std::string& path,
                                     const std::function<RecordRead<T>(Parser&, const std::string&)>& element) {
    if (auto begun = detail::begin_list(parser, path); !begun) return std::unexpected(begun.error());
    std::vector<T> out;
    while (true) {
        auto more = detail::next_list_element(parser, path);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto value = element(parser, element_path(path, out.size()));
        if (!value) return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
}

}  // namespace kestrune::util::json
