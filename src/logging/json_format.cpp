#include "logging/json_format.hpp"

#include "util/json/writer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

using util::json::Writer;
using FieldList = std::vector<std::pair<std::string, FieldValue>>;

// Room for a usual line, so that the writer grows its text at most once.
constexpr std::size_t kUsualLineBytes = 320;

void write_value(Writer& out, const FieldValue& value) {
    std::visit([&](const auto& v) { out.value(v); }, value);
}

// Whether two keys come out as the same member name: the writer shows ill-formed UTF-8 as
// U+FFFD, so two keys that differ only in such bytes would otherwise repeat a member.
bool same_written_key(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const bool a_valid = util::text::is_valid_utf8(a);
    const bool b_valid = util::text::is_valid_utf8(b);
    if (a_valid && b_valid) return false;
    return (a_valid ? std::string(a) : util::text::to_utf8_lossy(a)) == (b_valid ? std::string(b) : util::text::to_utf8_lossy(b));
}

// Writes the members of `fields`, skipping a key that `reserved` or an earlier field already
// wrote. Records carry a handful of fields, so looking back costs less than a set would.
void write_fields(Writer& out, const FieldList& fields, std::string_view reserved) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& key = fields[i].first;
        bool seen = same_written_key(key, reserved);
        for (std::size_t j = 0; j < i && !seen; ++j) seen = same_written_key(key, fields[j].first);
        if (seen) continue;
        out.key(key);
        write_value(out, fields[i].second);
    }
}

void write_span(Writer& out, const Record::SpanInfo& span) {
    out.begin_object();
    out.member("name", span.name);
    write_fields(out, span.fields, "name");
    out.end_object();
}

}  // namespace

std::string format_json_line(const Record& record) {
    Writer out;
    out.reserve(kUsualLineBytes + record.message.size());
    out.begin_object();
    out.member("timestamp", util::time::rfc3339_micros_text(record.timestamp).view());
    out.member("level", level_name(record.level));
    out.key("fields").begin_object();
    // A record logged without a message (only fields, such as an `event`) has no "message" member.
    if (!record.message.empty()) out.member("message", record.message);
    write_fields(out, record.fields, "message");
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
