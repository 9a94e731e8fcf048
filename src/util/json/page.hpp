// The list page every paged list operation answers with: the members "data" (the page's
// elements, in the order given; [] when empty), "next_cursor" (the cursor of the following page,
// null when there is none) and "has_more", always all three and in that order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json/writer.hpp"

namespace kestrune::util::json {

// `write_element(Writer&, const T&)` writes one element as one JSON value.
template <typename T, typename WriteElement>
Writer& write_page(Writer& writer, const std::vector<T>& data, const std::optional<std::string>& next_cursor,
                   bool has_more, WriteElement write_element) {
    writer.begin_object();
    writer.key("data").begin_array();
    for (const T& element : data) write_element(writer, element);
    writer.end_array();
    writer.key("next_cursor");
    if (next_cursor) writer.value(*next_cursor);
    else writer.null();
    writer.member("has_more", has_more);
    return writer.end_object();
}

}  // namespace kestrune::util::json
