// The record rules of commit ingestion that do not need a repository: which diff statuses become
// which change type, and how a commit's message, author and time are written into its records.
// The records are the watchers' shared `WatchedChange`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/monitor/watched_change.hpp"

namespace kestrune::services::vcs {

using monitor::ChangeType;
using monitor::WatchedChange;

// The provenance override of a commit whose patch already exists upstream.
inline constexpr std::string_view kUpstreamProvenance = "upstream";

// A diff entry's status, in libgit2's order (the values are libgit2's).
enum class DeltaStatus : std::uint8_t {
    Unmodified,
    Added,
    Deleted,
    Modified,
    Renamed,
    Copied,
    Ignored,
    Untracked,
    TypeChange,
    Unreadable,
    Conflicted,
};

// The commit message kept in a record, in bytes.
inline constexpr std::size_t kMaxCommitMessageBytes = 4000;
// The author text of a name that is not valid UTF-8.
inline constexpr std::string_view kUnknownAuthor = "unknown";

// Added and copied → file_add, deleted → file_delete, modified and type change → file_modify,
// renamed → file_rename; none for the statuses that are not changes (unmodified, ignored,
// untracked, unreadable, conflicted).
std::optional<ChangeType> change_type_for(DeltaStatus status);

// The message as stored: decoded as UTF-8 with invalid sequences replaced, trimmed of surrounding
// white space, redacted as an agent's utterance is (`utterance_scan::redact_utterance`), then cut
// to at most `kMaxCommitMessageBytes` without splitting a character.
std::string commit_message_text(std::string_view raw);

// The author's name, or "unknown" when it is not valid UTF-8.
std::string commit_author_text(std::string_view raw);

// A commit time (seconds since the Unix epoch) as decimal milliseconds; "0" at or before the epoch.
std::string unix_millis_text(std::int64_t seconds);

// A line count as a signed 64-bit value, saturated at the largest one.
std::int64_t saturated_count(std::uint64_t count);

}  // namespace kestrune::services::vcs
