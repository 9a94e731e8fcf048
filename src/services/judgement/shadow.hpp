// The shadow judgement of one stored receipt: the compact picture of its ticket that the judgement
// service is shown on request (never stored), and its upload hygiene.
//
// The picture is the ticket's texts, its agents' work intents, the messages of the commits
// attributed to it, the receipt's touched files with the first category that explains each
// ("claimed", "attested", "test_stem", "hubs", "directory"; "declared" is not one of them) and the
// receipt's non-explaining facts. Everything in it leaves the machine, so every text passes
// `scrub_for_upload` and a touched path that `clean_rel_path` refuses or `is_sensitive_upload_path`
// flags is left out and only counted (the note fact "{n} touched files withheld by upload hygiene"). The touched list is capped at 400
// entries, unexplained first, with a note fact when cut. Wire form: `serialize_shadow_packet`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/packet_forms.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
namespace queries {
struct TicketReceipt;
}
}  // namespace kestrune::db

namespace kestrune::services::judgement {

inline constexpr std::string_view kShadowRoute = "/v1/receipts/shadow-judge";
inline constexpr std::size_t kShadowTouchedCap = 400;

using ShadowInput = receipt::ShadowPacket;

// "shadow-{receipt id}-{unix ms}".
std::string shadow_turn_id(std::string_view receipt_id, std::int64_t unix_ms);

// The ticket, intents, commit messages and facts of the receipt (touched left empty), read under
// the caller's lock. A missing task row is NotFound "task not found: {id}"; unreadable receipt
// JSON only empties its part. Texts are not yet scrubbed.
Result<ShadowInput> gather_shadow_input(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                        std::string turn_id);

// One entry per touched path in `touched_json` order, with its first explaining category.
std::vector<receipt::ShadowTouched> touched_with_explanations(const db::queries::TicketReceipt& receipt);

// The list, cut to 400 (unexplained first, order kept within each group) with the note
// "touched list truncated: 400 of {n} files sent, unexplained first" when longer.
std::pair<std::vector<receipt::ShadowTouched>, std::optional<std::string>> cap_touched_list(
    std::vector<receipt::ShadowTouched> touched);

// Sets `touched` from the receipt (withheld paths dropped first, then the cap) and appends the
// notes to `facts`.
void attach_touched(ShadowInput& input, const db::queries::TicketReceipt& receipt);

// Scrubs every text of the input for upload (paths were cleaned by `attach_touched`).
void scrub_shadow_input(ShadowInput& input);

// The whole road for one receipt: the reads under one hold of the main database lock labelled
// `lock_label` (released before anything else), then the touched list and the scrub. None when
// there is no such receipt. `unix_ms` is the clock read once for the turn id.
Result<std::optional<ShadowInput>> shadow_input_for(const std::shared_ptr<db::DbMutex>& db, std::string_view receipt_id,
                                                    std::int64_t unix_ms, const char* lock_label);

}  // namespace kestrune::services::judgement
