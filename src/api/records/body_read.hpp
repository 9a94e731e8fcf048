// Two steps that every body record reader here repeats, on top of util/json/record: reading a
// record whose rules bind into a local value, and the "null gives none" form of a nested record.
// They belong beside `read_record` and move there once the JSON reader's owner takes them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Reads R by `rules`, which bind into `record`, and hands the record over.
template <typename R>
util::json::RecordRead<R> read_into(R& record, util::json::Parser& parser, const std::string& path,
                                    const std::vector<util::json::MemberRule>& rules,
                                    util::json::UnknownMembers unknown = util::json::UnknownMembers::Ignore) {
    if (auto read = util::json::read_record(parser, path, R::kRecordName, rules, unknown); !read) {
        return std::unexpected(read.error());
    }
    return std::move(record);
}

// Null gives none; any other value is read by `read`.
template <typename T, typename ReadFn>
util::json::RecordRead<std::optional<T>> read_or_none(util::json::Parser& parser, const std::string& path, ReadFn read) {
    auto is_null = util::json::read_null_if_present(parser, path);
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<T>();
    auto value = read(parser, path);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

}  // namespace kestrune::api::records
