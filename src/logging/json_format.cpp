#include "logging/json_format.hpp"

#include <ctime>
#include <set>

#include <fmt/format.h>

#include "util/json/writer.hpp"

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
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    if (fraction < 0) {  // floor towards the earlier second for instants before 1970
        fraction += 1'000'000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, fraction);
}

std::string format_json_line(const Record& record) {
    Writer out;
    out.begin_object();
    out.member("timestamp", format_timestamp(record.timestamp));
    out.member("level", level_name(record.level));
    out.key("fields").begin_object();
    out.member("message", record.message);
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
