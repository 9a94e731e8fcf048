// The envelope an event travels in to the crash-report service: a header line (event id, the
// address, the sending time), an item header line (type "event", the payload's byte length) and
// the event itself, each one line of compact JSON ending in a newline.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "services/crash_report/dsn.hpp"

namespace kestrune::services::crash_report {

inline constexpr std::string_view kEnvelopeContentType = "application/x-sentry-envelope";

// `event` must carry its "event_id".
std::string envelope_body(const nlohmann::json& event, const Dsn& dsn, std::chrono::system_clock::time_point sent_at);

}  // namespace kestrune::services::crash_report
