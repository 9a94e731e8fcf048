// Reading the judgement service's answer into a check record.
//
// The answer must be an object with `verdict` exactly "on_plan", "off_plan" or "fix_spec" and a
// finite number `confidence`; otherwise it is INVALID_RESPONSE and nothing else is read. Every
// other member only adds to the record and is treated as absent when of the wrong type:
// `probabilities` (three finite numbers), `files` (decimal index, optional "+", below
// min(40, unexplained count) -> the path of that change; a later key in byte order wins when two
// name one path), `criteria` (ids the packet sent), `model`, `usage.input_tokens`, `diffs_sent`
// (64-bit integer, or true/false as 1/0), top-level `cost_credits`. `files_json` and
// `criteria_json` are compact objects in key byte order with numbers in their shortest
// round-trip form (whole numbers keep ".0"), "{}" when empty. The record also carries the packet's
// hash, diffed paths, criteria texts and `files_withheld`; `error`, `checked_at` and `outcome` stay
// absent (storing stamps them). Pure.
#pragma once

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "db/queries/zerk_checks.hpp"

namespace kestrune::services::receipt {
struct ZerkPacket;
}

namespace kestrune::services::judgement {

inline constexpr std::size_t kMaxJudgedFiles = 40;

// The check record, or the code INVALID_RESPONSE.
std::expected<db::queries::ZerkCheck, db::queries::ZerkErrorCode> parse_judge_answer(
    const nlohmann::json& answer, const receipt::ZerkPacket& packet);

}  // namespace kestrune::services::judgement
