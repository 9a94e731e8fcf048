// The answers of the activity routes: a project's agent sessions, one session's activity and a
// project's dismissed risks. Times are the stored canonical stamps; spans are written as stored
// (the intake redacted them before storing).
#pragma once

#include <vector>

#include "services/activity/session_activity.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

// {"sessions":[{"id","agent","label","first_seen","last_seen","ticket","cwd","last_message_excerpt"}]}
std::string sessions_json(const std::vector<db::queries::ListedSession>& sessions);

// {"session":{…},"touches":[…],"writes":[…],"utterances":[…],"triggers":[…],"dismissed_risks":[…]}
std::string session_activity_json(const services::activity::SessionActivity& activity);

// {"risk_notes":[{"id","session_id","ticket","reason","span","ts"}]}
std::string risk_notes_json(const std::vector<db::queries::RiskScanNoteRow>& notes);

}  // namespace kestrune::api::records
