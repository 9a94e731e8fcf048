// The judgement packet: what the outside judgement service is shown of one receipt, and the
// builder that makes it from a `ZerkPacketInput`.
//
// A packet holds the ticket's four texts, its commit messages, the ticket's unexplained files
// (each with the first commit of the ticket that yields a patch of it and that patch, line-capped)
// and the acceptance criteria numbered AC1, AC2, … . Every text passes upload scrubbing before it
// is capped; a path that upload hygiene refuses is never listed, only counted in
// `files_withheld`. The JSON form is `receipt::serialize_zerk_packet`; the builder caps each field
// and then fits the whole form into `kPacketByteLimit` by emptying diffs (last first) and, only if
// that is not enough, dropping entries beyond the 40th. A packet still over the limit is sent as
// it is.
//
// Pure apart from reading the project's repository for diffs (only with `send_diffs` on and a
// `repo_root`); never touches the database, never logs, never fails. Runs on the caller's thread;
// the repository handle it opens is its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/receipt/packet_forms.hpp"

namespace kestrune::services::judgement {

using receipt::PacketChange;
using receipt::ZerkPacket;
using CommitChange = receipt::PacketChange::Commit;

// Limits of the packet (UTF-16 units for texts, scalar values for diff lines).
inline constexpr std::size_t kPacketByteLimit = 280'000;
inline constexpr std::size_t kMaxPacketEntries = 400;
inline constexpr std::size_t kMaxDiffedEntries = 40;
inline constexpr std::size_t kMaxCommits = 60;
inline constexpr std::size_t kMaxCriteria = 60;
inline constexpr std::size_t kNameCap = 500;
inline constexpr std::size_t kTicketTextCap = 20'000;
inline constexpr std::size_t kMessageCap = 2'000;
inline constexpr std::size_t kMaxDiffLines = 60;
inline constexpr std::size_t kMaxDiffLineChars = 240;

// A commit that touched a file: its hash and its message.
using FileCommit = std::pair<std::string, std::string>;

// What a packet is built from; filled by `gather_ticket_commits` (packet_inputs.hpp).
struct ZerkPacketInput {
    std::string receipt_id;
    std::string project_id;
    std::string name;
    std::string spec;
    std::string acceptance_criteria;
    std::string constraints;
    std::vector<std::string> commit_messages;  // one per commit, oldest first
    std::vector<std::string> files;            // this ticket's unexplained paths, receipt order
    std::optional<std::string> repo_root;
    // Path with '/' separators -> the ticket's commits that touched it: distinct hashes, oldest first.
    std::map<std::string, std::vector<FileCommit>, std::less<>> file_commits;
    bool send_diffs = false;
};

// The packet's `files_withheld` counts the input's files upload hygiene withheld; the pending-check
// pass replaces it with `count_withheld_unexplained` right after the build.
ZerkPacket build_zerk_packet(const ZerkPacketInput& input, std::string turn_id);

// Cuts `text` to at most `limit` UTF-16 code units: unchanged when it fits, else the longest
// prefix of whole characters of at most limit − 1 units followed by "…".
void truncate_with_ellipsis(std::string& text, std::size_t limit);

// The criterion lines of an acceptance criteria text, the first 60, each capped at 2,000 units,
// keyed "AC1", "AC2", … (the map orders keys as text: AC1, AC10, AC11, …, AC2).
std::map<std::string, std::string> numbered_criteria(std::string_view acceptance_criteria);

// The first 60 lines of a diff, each cut to 240 characters, CR LF read as LF, then
// "[truncated N lines]" when lines were dropped; lines joined by "\n" with none after the last.
std::string cap_diff_lines(std::string_view diff);

// How many of `paths` upload hygiene withholds (refused by `clean_rel_path`, or sensitive).
std::uint64_t count_withheld_paths(const std::vector<std::string>& paths);

// Caps ticket texts, commit count and messages, and change messages.
void cap_packet_fields(ZerkPacket& packet);

// Fits the packet's JSON form into `kPacketByteLimit` (see the file comment).
void fit_zerk_packet(ZerkPacket& packet);

}  // namespace kestrune::services::judgement
