// Writing an optional member of a response record: present as its value, or as null when the
// record has none. Response records never leave a member out, so there is no omitting variant.
#pragma once

#include <optional>
#include <string_view>

#include "util/json/writer.hpp"

namespace kestrune::api::records {

template <typename T>
util::json::Writer& member_or_null(util::json::Writer& writer, std::string_view name, const std::optional<T>& value) {
    writer.key(name);
    return value ? writer.value(*value) : writer.null();
}

}  // namespace kestrune::api::records
