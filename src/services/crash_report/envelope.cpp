/*
 * Wraps one event for sending by writing the payload first and then the two header lines that go
 * before it.
 */
#include "services/crash_report/envelope.hpp"

#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::crash_report {

std::string envelope_body(const nlohmann::json& event, const Dsn& dsn, std::chrono::system_clock::time_point sent_at) {
    using util::json::Writer;
    // Serialised once, so the length in the item header is the byte count of exactly the text
    // sent, without the closing newline.
    const std::string payload = util::json::write(event);
    Writer header;
    // An event without an "event_id" gets an empty string here instead of an exception.
    header.begin_object()
        .member("event_id", event.value("event_id", std::string()))
        .member("dsn", dsn.text)
        .member("sent_at", util::time::format_rfc3339_micros(sent_at))
        .end_object();
    Writer item;
    item.begin_object()
        .member("type", "event")
        .member("length", static_cast<std::uint64_t>(payload.size()))
        .member("content_type", "application/json")
        .end_object();
    return header.take() + "\n" + item.take() + "\n" + payload + "\n";
}

}  // namespace kestrune::services::crash_report
