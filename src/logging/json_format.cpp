#include "logging/json_format.hpp"

#include <set>

#include "util/json/writer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

using util::json::Writer;

void write_value(Writer& out, const FieldValue& value) {
    std::visit([&](const auto& v) { out.value(v); }, value);
}

// The keys written into one object, as written: the writer shows ill-formed UTF-8 as U+FFFD, so
// two keys that differ only in such bytes would otherwise repeat a member.
using SeenKeys = std::set<std::string, std::less<>>;

// Writes the members of `fields`, skipping keys already present in the object.
void write_fields(Writer& out, const std::vector<std::pair<std::string, FieldValue>>& fields, SeenKeys& seen) {
    for (const auto& [key, value] : fields) {
        if (!seen.insert(util::text::is_valid_utf8(key) ? key : util::text::to_utf8_lossy(key)).second) continue;
        out.key(key);
        write_value(out, value);
    }
}

void write_span(Writer& out, const Record::SpanInfo& span) {
    SeenKeys seen{"name"};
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
    SeenKeys seen{"message"};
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
