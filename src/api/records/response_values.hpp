// What the response records share: embedded records whose JSON form another module owns,
// lists, paths, and `to_json` for any record with a `write_json`.
//
// Every response record is written member by member in its declaration order, an absent
// optional as null, compactly; these helpers keep that uniform across the record files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/writer.hpp"

namespace kestrune::api::records {

// A record embedded in an answer whose JSON form belongs to another module (a context node, a
// topology run, a task…): its compact JSON text, inserted as it is. Whoever fills it guarantees
// that the text is exactly one valid JSON value.
struct EmbeddedJson {
    std::string text;
};

void write_json(util::json::Writer& writer, const EmbeddedJson& embedded);
util::json::Writer& write_optional(util::json::Writer& writer, const std::optional<EmbeddedJson>& embedded);

// A list of records, each through its own `write_json`; [] when empty.
template <typename T>
util::json::Writer& write_list(util::json::Writer& writer, const std::vector<T>& items) {
    writer.begin_array();
    for (const T& item : items) write_json(writer, item);
    return writer.end_array();
}

util::json::Writer& write_texts(util::json::Writer& writer, const std::vector<std::string>& texts);

// A file path held as bytes. A path that is not valid UTF-8 cannot travel in JSON: it is written
// with U+FFFD in place of each ill-formed sequence and a warning is logged, so that the answer of
// an operation whose effects are already done is not lost over a file name.
util::json::Writer& write_path(util::json::Writer& writer, std::string_view path);
util::json::Writer& write_optional_path(util::json::Writer& writer, const std::optional<std::string>& path);
util::json::Writer& write_paths(util::json::Writer& writer, const std::vector<std::string>& paths);

template <typename R>
    requires requires(util::json::Writer& writer, const R& record) { write_json(writer, record); }
std::string to_json(const R& record) {
    util::json::Writer writer;
    write_json(writer, record);
    return writer.take();
}

}  // namespace kestrune::api::records
