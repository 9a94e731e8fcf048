// Who made an observed change, as far as the program can tell (the class stored with every change
// event), and the two forms a change's time arrives in: Unix milliseconds as decimal text (the
// watchers) or RFC 3339 text. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "services/monitor/watched_change.hpp"

namespace kestrune::db::queries {
struct NewChangeEvent;
}

namespace kestrune::services::changes {

enum class ProvenanceClass { Legacy, Agent, AgentShell, Vcs, HumanUnknown, Trailer, Unverified, Upstream };

// "legacy", "agent", "agent_shell", "vcs", "human_unknown", "trailer", "unverified", "upstream".
std::string_view provenance_text(ProvenanceClass cls);
// Exact, case-sensitive; any other text has no class.
std::optional<ProvenanceClass> parse_provenance_class(std::string_view text);

// The class a change is stored with: its own class text when that names a class other than
// legacy, else its source's default (unverified for commits, human_unknown otherwise). A text that
// is ignored is logged at debug.
ProvenanceClass effective_provenance_class(const monitor::WatchedChange& change);

// The change_event row a watched change is stored as, with its effective class.
db::queries::NewChangeEvent change_event_row(const monitor::WatchedChange& change);

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Signed decimal milliseconds (a sign alone is no number) or RFC 3339 text; none otherwise, and
// none for milliseconds outside the representable calendar.
std::optional<UtcTime> parse_change_timestamp(std::string_view text);
// The whole-number form alone (what commit changes carry); none for anything else.
std::optional<UtcTime> parse_unix_millis(std::string_view text);

// The monotonic instant that corresponds to the change's wall-clock time (a future time counts as
// now); none when unreadable or before the monotonic clock's origin.
std::optional<std::chrono::steady_clock::time_point> instant_of_change_timestamp(std::string_view text);

}  // namespace kestrune::services::changes
