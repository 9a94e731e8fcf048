/*
 * Builds one record's line in a single pass: the four fixed members first, then the fields whose
 * names are not yet taken.
 */
#include "logging/flat_json_format.hpp"

#include <array>

#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

constexpr std::size_t kUsualLineBytes = 256;
// Must list the same names that `format_flat_json_line` writes itself, or a field could repeat one
// of them.
constexpr std::array<std::string_view, 4> kFixedMembers = {"level", "message", "target", "ts"};

bool is_fixed_member(std::string_view key) {
    for (std::string_view fixed : kFixedMembers) {
        if (key == fixed) return true;
    }
    return false;
}

}  // namespace

std::string_view lower_level_name(Level level) {
    switch (level) {
        case Level::Error: return "error";
        case Level::Warn: return "warn";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    return "debug";
}

std::string format_flat_json_line(const Record& record) {
    util::json::Writer out;
    out.reserve(kUsualLineBytes + record.message.size());
    out.begin_object();
    out.member("level", lower_level_name(record.level));
    out.member("message", record.message);
    out.member("target", record.target);
    // The temporary that `view()` is called on lives until this whole call ends, so the view stays
    // valid while it is written.
    out.member("ts", util::time::rfc3339_micros_text(record.timestamp).view());
    const auto& fields = record.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& key = fields[i].first;
        bool skip = is_fixed_member(key);
        // Compares with the earlier fields only, so the first value wins: keys "id", "level", "id"
        // leave just the first "id".
        for (std::size_t j = 0; j < i && !skip; ++j) skip = fields[j].first == key;
        if (skip) continue;
        out.key(key);
        // Each type a field can hold needs a matching `value` overload in the writer.
        std::visit([&](const auto& v) { out.value(v); }, fields[i].second);
    }
    out.end_object();
    return out.take();
}

}  // namespace kestrune::logging
