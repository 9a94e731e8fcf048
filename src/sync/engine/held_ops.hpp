// Operations of the room that cannot be taken in yet but may be later are held back, never passed
// over: one signed by a device the roster does not list yet, or under a key version the ring
// lacks (until a refresh brings it), one whose chain predecessor has not been taken in (its
// device's earlier operations wait, or the room sent it out of order), and one the local tables
// refuse for a row it names that is not here yet (until that row arrives). Only what can never
// verify (a bad signature, another device's op id, a tampered header, a replay below the device's
// chain) is final: an integrity conflict, as before.
//
// Held operations live in `sync_held_op` under the room's id, so they outlast the session and
// a joined project's adoption of its id; the watermark moves past them. They are tried again in
// the room's order (chain order within a device) after each session's key fetch, after a refresh
// of the roster or key ring, and after an operation is taken in that may be what they wait for.
// A room reset drops them with the old sequence. The hold is bounded (`kMaxHeldOps`), and what
// waits for a device that a fresh roster still does not list, past a grace, is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/engine/keyring_refresh.hpp"
#include "sync/engine/session.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::engine {

// Stored reason codes, and the words the status gives each.
inline constexpr std::string_view kHeldUnknownDevice = "unknown_device";
inline constexpr std::string_view kHeldUnknownKey = "unknown_key";
inline constexpr std::string_view kHeldMissingPredecessor = "missing_predecessor";
inline constexpr std::string_view kHeldMissingRow = "missing_row";
// Arrived damaged from another device: the room is asked for its copy again (every hello starts
// below it until the copy came), so a stop before the room answered loses nothing.
inline constexpr std::string_view kHeldRefetch = "refetch";
// Waiting for a predecessor that arrived damaged: it is asked for again, and where the room's copy
// fails too nothing here can cure it, so the words name the device and what the user can do.
inline constexpr std::string_view kHeldDamagedPredecessor = "damaged_predecessor";
// `device`: that of the earliest operation held for the reason.
std::string held_reason_text(std::string_view reason, std::string_view device = {});

enum class SequencedResult { Applied, Skipped, Refused, Held };

// Takes in one operation the room sequenced (live or in a backfill): holds it back when it must
// wait, else opens it with `open` and applies it, records it as final, or holds it.
using OpenOp = std::function<UnsealOutcome()>;
Result<SequencedResult> take_in_sequenced_op(SessionContext& s, const wire::WireOp& op, const OpenOp& open);

// Tries the held operations again in the room's order with the session's keys, pass after pass
// while one makes progress; each one taken in is announced as "sync-applied". Answers how many.
Result<std::size_t> retry_held_ops(SessionContext& s, seal::CryptoContext& keys);

// Whether anything is held, and whether some of it waits for the roster or for the key ring.
struct HeldNeeds {
    bool any = false;
    bool roster = false;
    bool ring = false;
};
Result<HeldNeeds> held_needs(db::Connection& connection, std::string_view room_id);

// Fetches the roster and the key ring as `needs` asks, when the organisation id and a bearer are
// at hand; a failed fetch is logged and leaves the keys as they were. Whether the roster was
// fetched anew.
bool refresh_keys_for_held(SessionContext& s, seal::CryptoContext& keys, const HeldNeeds& needs);

// After a roster fetched anew while operations waited for it: those of a device it still does not
// list, held for `kUnlistedDeviceGrace` or longer, are refused as UNKNOWN_DEVICE instead of held
// for ever (nobody enrolled the device, or it left). Before that the device list may still name
// the device (the gateway lists a new member's device a while after its first operations), and
// refusing its first operation would hold every later one of the device behind it for good. How
// many.
Result<std::size_t> refuse_unlisted_held_ops(SessionContext& s, const seal::CryptoContext& keys);
inline constexpr std::chrono::seconds kUnlistedDeviceGrace{120};

// What a session's hello asks the room for again: the lowest seq held for a refetch (none when
// nothing is), and the op ids so held, which `end_unanswered_refetches` settles once the session
// is ready. `held_waits`: also from just after the verified chain head of each device whose
// operations have waited for a predecessor past a refetch round, so that the room sends the
// predecessors again.
struct RefetchAsk {
    std::optional<std::int64_t> from;
    std::vector<std::string> op_ids;
};
Result<RefetchAsk> refetch_ask(SessionContext& s, bool held_waits);
// After the backfill of a hello that asked for them: those the room did not send again stay
// refused (their integrity conflict stands) and are held no longer, so nothing waits on them for
// ever and the next hello does not ask again. How many.
Result<std::size_t> end_unanswered_refetches(SessionContext& s, const std::vector<std::string>& asked);

// At most this many operations of one room are held; one more is refused (an integrity conflict
// "HELD_QUEUE_FULL" naming why it waited), so a flood of operations nobody can verify costs
// bounded memory and retry work.
inline constexpr std::int64_t kMaxHeldOps = 1000;
inline constexpr std::string_view kHeldQueueFull = "HELD_QUEUE_FULL";

// Operations held this long have seen a refetch round (the held retries with their roster and key
// refreshes); one behind a predecessor whose room copy arrived damaged too has seen it at once.
inline constexpr std::chrono::seconds kHeldPastRound{60};

// The first wait before held operations are tried again with a refresh; it doubles up to the
// session's refresh period while they keep waiting.
inline constexpr std::chrono::milliseconds kHeldRetryFirst{500};

}  // namespace kestrune::sync::engine
