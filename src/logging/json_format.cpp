#include "logging/json_format.hpp"

#include <set>

#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

using util::json::Writer;

void write_value(Writer& out, const FieldValue& value) {
    std::visit([&](const auto& v) { out.value(v); }, value);
}

// Writes the members of `fields`, skipping keys already present in the object.
void write_fields(Writer& out, const std::vector<std::pair<std::string, FieldValue>>& fields, std::set<std::string_view>& seen) {
    for (const auto& [key, value] : fields) {
        if (!seen.insert(key).second) continue;
        out.key(key);
        write_value(out, value);
    }
}

void write_span(Writer& out, const Record::SpanInfo& span) {
    std::set<std::string_view> seen{"name"};
    out.begin_object();
    out.member("name", span.name);
    write_fields(out, span.fields, seen);
    out.end_object();
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point when) {
    return util::time::format_rfc3339_micros(when);
}

std::string format_json_line(const Record& record) {
    Writer out;
    out.begin_object();
    out.member("timestamp", format_timestamp(record.timestamp));
    out.member("level", level_name(record.level));
    out.key("fields").begin_object();
    // A record logged without a message (only fields, such as an `event`) has no "message" member.
    if (!record.message.empty()) out.member("message", record.message);
    std::set<std::string_view> seen{"message"};
    write_fields(out, record.fields, seen);
    out.end_object();
    out.member("target", record.target);
    if (!record.spans.empty()) {
        out.key("span");
        write_span(out, record.spans.back());
        out.key("spans").begin_array();
        for (const auto& span : record.spans) write_span(out, span);
        out.end_array();
    }
    out.end_object();
    return out.take();
}

}  // namespace kestrune::logging
