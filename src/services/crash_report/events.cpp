/*
 * Builds the JSON trees for log records and fatal failures. Both record functions share one
 * conversion of the fields, and both fatal ones share one exception shape that differs only in its
 * type. Nothing here keeps state, so each call depends on its arguments alone.
 */
#include "services/crash_report/events.hpp"

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::services::crash_report {

namespace {

using nlohmann::json;

json field_value(const logging::FieldValue& value) {
    // The visitor turns whichever alternative the field holds into the matching JSON type, so
    // numbers stay numbers and are not quoted.
    return std::visit([](const auto& v) { return json(v); }, value);
}

json fields_object(const logging::Record& record) {
    // Starts as an object so that a record without fields gives {} and not null. When a key occurs
    // twice, the later value wins.
    json out = json::object();
    for (const auto& [key, value] : record.fields) out[key] = field_value(value);
    return out;
}

json unhandled_exception(std::string_view type, std::string_view thread_name, std::string_view message) {
    json exception = {{"type", type},
                      {"value", message},
                      {"mechanism", {{"type", type}, {"handled", false}}}};
    // "values" is built with json::array because nested braces alone could be read as something
    // other than a list of one exception.
    return {{"level", "fatal"},
            {"exception", {{"values", json::array({exception})}}},
            {"extra", {{"thread", thread_name}}}};
}

}  // namespace

json event_from_record(const logging::Record& record) {
    // The time is that of the record, not the moment the event is built.
    return {{"level", "error"},
            {"logger", record.target},
            {"message", {{"formatted", record.message}}},
            {"extra", fields_object(record)},
            {"timestamp", util::time::format_rfc3339_micros(record.timestamp)}};
}

json breadcrumb_from_record(const logging::Record& record) {
    return {{"type", "default"},
            {"level", "warning"},
            {"category", record.target},
            {"message", record.message},
            {"data", fields_object(record)},
            {"timestamp", util::time::format_rfc3339_micros(record.timestamp)}};
}

json panic_event(std::string_view thread_name, std::string_view message) {
    return unhandled_exception("panic", thread_name, message);
}

json terminate_event(std::string_view thread_name, std::string_view message) {
    return unhandled_exception("terminate", thread_name, message);
}

}  // namespace kestrune::services::crash_report
