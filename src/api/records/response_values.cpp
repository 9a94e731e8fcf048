#include "api/records/response_values.hpp"

#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::api::records {

namespace {
constexpr std::string_view kLogTarget = "kestrune_lib::api::records";
}  // namespace

void write_json(util::json::Writer& writer, const EmbeddedJson& embedded) { writer.raw(embedded.text); }

util::json::Writer& write_optional(util::json::Writer& writer, const std::optional<EmbeddedJson>& embedded) {
    return embedded ? writer.raw(embedded->text) : writer.null();
}

util::json::Writer& write_texts(util::json::Writer& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const std::string& text : texts) writer.value(text);
    return writer.end_array();
}

util::json::Writer& write_path(util::json::Writer& writer, std::string_view path) {
    if (!util::text::is_valid_utf8(path)) {
        logging::warn(kLogTarget, "path in an answer is not valid UTF-8; written with replacement characters",
                      {{"path", util::text::to_utf8_lossy(path)}});
    }
    // The writer itself replaces ill-formed sequences by U+FFFD.
    return writer.value(path);
}

util::json::Writer& write_optional_path(util::json::Writer& writer, const std::optional<std::string>& path) {
    return path ? write_path(writer, *path) : writer.null();
}

util::json::Writer& write_paths(util::json::Writer& writer, const std::vector<std::string>& paths) {
    writer.begin_array();
    for (const std::string& path : paths) write_path(writer, path);
    return writer.end_array();
}

}  // namespace kestrune::api::records
