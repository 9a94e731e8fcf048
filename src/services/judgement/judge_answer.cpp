/*
 * Turns the judge's JSON into a check record by strict reading of two required members and lenient
 * reading of the rest. `parse_judge_answer` looks members up through `member`, which gives a null
 * pointer for anything absent, and the typed readers accept that pointer, so lookups chain without
 * separate checks. File indexes and criterion ids are matched against the packet that was sent, so
 * names the packet does not hold are dropped.
 */
#include "services/judgement/judge_answer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/judgement/packet_hash.hpp"
#include "services/receipt/packet_forms.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::judgement {

namespace {

namespace q = db::queries;
using json = nlohmann::json;

// Compared as whole, case-sensitive strings: "On_Plan" is not a known verdict.
constexpr std::string_view kVerdicts[] = {"on_plan", "off_plan", "fix_spec"};

// A member that is present but JSON null gives a non-null pointer; the type tests of the callers
// turn it away.
const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Accepts integers and fractions, but not numbers written as strings: "0.9" in quotes counts as
// absent.
std::optional<double> finite_number(const json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// An integer of the answer that fits a signed 64-bit value.
std::optional<std::int64_t> int64_value(const json* value) {
    if (value == nullptr) return std::nullopt;
    // Must come before the integer test, which nlohmann::json also answers with true for unsigned
    // values. Without the range check, 9223372036854775808 would turn negative in the cast.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // A number with a fraction part, such as 12.0, is held as floating point and is not taken as
    // an integer.
    return std::nullopt;
}

// Digits with an optional leading "+", read as an index; none for anything else. Leading zeros
// are allowed ("01" is 1); an index too large for any packet is reported as `kTooLarge`.
constexpr std::size_t kTooLarge = std::numeric_limits<std::size_t>::max();
std::optional<std::size_t> decimal_index(std::string_view key) {
    if (key.starts_with('+')) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::size_t index = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before the next digit is added, so the multiplication cannot overflow. For
        // "12345678" the index is 1234567 after seven digits, and the eighth makes it `kTooLarge`,
        // which stays above the threshold for all later digits.
        if (index > 1'000'000) index = kTooLarge;
        else index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

// `std::map` orders its keys by bytes, so equal entries give equal text whatever order they were
// added in.
std::string number_object(const std::map<std::string, double>& entries) {
    util::json::Writer writer;
    writer.begin_object();
    for (const auto& [key, number] : entries) writer.member(key, number);
    writer.end_object();
    return writer.take();
}

std::string files_json(const json* files, const receipt::ZerkPacket& packet) {
    std::map<std::string, double> kept;
    if (files != nullptr && files->is_object()) {
        // With three unexplained changes only indexes 0, 1 and 2 count; with 100 the bound is 40.
        const std::size_t bound = std::min(kMaxJudgedFiles, packet.unexplained.size());
        // Members come in key byte order, so a later key naming the same path overwrites.
        for (const auto& [key, value] : files->items()) {
            auto index = decimal_index(key);
            auto number = finite_number(&value);
            if (!index || *index >= bound || !number) continue;
            // The keys "+1", "01" and "1" all name index 1 and come in that order, so the value
            // under "1" is the one kept.
            kept[packet.unexplained[*index].path] = *number;
        }
    }
    return number_object(kept);
}

std::string criteria_json(const json* criteria, const receipt::ZerkPacket& packet) {
    std::map<std::string, double> kept;
    if (criteria != nullptr && criteria->is_object()) {
        for (const auto& [key, value] : criteria->items()) {
            auto number = finite_number(&value);
            // An id the judge made up, or one with a non-number value, is left out without failing
            // the answer.
            if (number && packet.criteria.contains(key)) kept[key] = *number;
        }
    }
    return number_object(kept);
}


}  // namespace

std::expected<q::ZerkCheck, q::ZerkErrorCode> parse_judge_answer(const json& answer, const receipt::ZerkPacket& packet) {
    const json* verdict = member(answer, "verdict");
    const bool known_verdict =
        verdict != nullptr && verdict->is_string() &&
        std::ranges::find(kVerdicts, verdict->get_ref<const std::string&>()) != std::end(kVerdicts);
    auto confidence = finite_number(member(answer, "confidence"));
    if (!known_verdict || !confidence) return std::unexpected(q::ZerkErrorCode(q::zerk_error::kInvalidResponse));

    q::ZerkCheck check;
    // Taken from the packet, so the record belongs to the check that was sent whatever the answer
    // says.
    check.receipt_id = packet.receipt_id;
    check.verdict = verdict->get<std::string>();
    check.confidence = confidence;
    // The three are read independently: a missing or mistyped one stays absent and the others are
    // kept.
    if (const json* probabilities = member(answer, "probabilities"); probabilities && probabilities->is_object()) {
        check.p_on_plan = finite_number(member(*probabilities, "on_plan"));
        check.p_off_plan = finite_number(member(*probabilities, "off_plan"));
        check.p_fix_spec = finite_number(member(*probabilities, "fix_spec"));
    }
    check.files_json = files_json(member(answer, "files"), packet);
    check.criteria_json = criteria_json(member(answer, "criteria"), packet);
    if (const json* model = member(answer, "model"); model && model->is_string()) check.model = model->get<std::string>();
    if (const json* usage = member(answer, "usage"); usage && usage->is_object()) {
        check.input_tokens = int64_value(member(*usage, "input_tokens"));
    }
    if (const json* diffs = member(answer, "diffs_sent")) {
        // `int64_value` gives none for a boolean, so true and false need this branch of their own.
        if (diffs->is_boolean()) check.diffs_sent = diffs->get<bool>() ? 1 : 0;
        else check.diffs_sent = int64_value(diffs);
    }
    check.credits = finite_number(member(answer, "cost_credits"));
    // The packet's count is unsigned and the record's is signed; values past the signed maximum
    // are capped rather than wrapped.
    check.files_withheld = static_cast<std::int64_t>(
        std::min<std::uint64_t>(packet.files_withheld, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    check.criteria_text_json = packet_criteria_text_json(packet);
    check.packet_hash = compute_packet_hash(packet);
    check.diffed_paths_json = packet_diffed_paths_json(packet);
    check.attempts = 0;
    return check;
}

}  // namespace kestrune::services::judgement
