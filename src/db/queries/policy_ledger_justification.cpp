/*
 * Converts the ledger's JSON justification to a `LedgerJustification` and back. Parsing takes each
 * known member out of the object, and whatever is left is kept as JSON text in `other`, so members
 * this code does not know survive a read and rewrite. A known member of the wrong type is dropped
 * and its field stays at the default, so reading has no failure result. Writing uses a fixed
 * member order and omits several fields when they are empty or false, which parse back to the same
 * values. Stamping sets the two version fields and is a separate step that `write_justification`
 * does not do itself.
 */
#include "db/queries/policy_ledger_justification.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

#ifndef KESTRUNE_VERSION
// Used only when the build defines no version; `stamp_justification_versions` writes it into the
// record.
#define KESTRUNE_VERSION "0.0.0"
#endif

namespace kestrune::db::queries {

namespace {

using Json = nlohmann::json;

// Positions are the numeric values of `JustificationReason`, which both conversions rely on, so
// the order must follow the enum.
constexpr std::array<std::string_view, 5> kReasonTexts = {"spec_out_of_date", "no_file_flagged", "below_guard",
                                                          "risk_sanctioned", "declared_delta"};
constexpr std::string_view kTopBin = "top_bin";

// Removes the member `name` from `object` and gives its value; none when it was absent.
std::optional<Json> take(Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The value is moved out before the erase, which makes the iterator invalid.
    Json value = std::move(*it);
    object.erase(it);
    return value;
}

// Absent and non-boolean both read as false, and the member is removed in either case, so a wrong
// type does not end up in `other`.
bool take_flag(Json& object, const char* name) {
    auto value = take(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> take_text(Json& object, const char* name) {
    auto value = take(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> take_number(Json& object, const char* name) {
    auto value = take(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Elements that are not strings are skipped one by one; the rest keep their order.
std::vector<std::string> text_elements(const Json& array) {
    std::vector<std::string> texts;
    for (const auto& element : array) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::map<std::string, JsonText> members_as_text(const Json& object) {
    std::map<std::string, JsonText> members;
    for (const auto& [name, value] : object.items()) members.emplace(name, util::json::write(value));
    return members;
}

std::optional<std::uint32_t> rules_version_of(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    // The unsigned case comes first because nlohmann's `is_number_integer` is true for unsigned
    // values too, and a huge one read as signed could turn negative. Example: 7 gives 7, while
    // 4294967296 is one above the 32-bit maximum and gives none.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(number);
        }
    }
    return std::nullopt;  // negative, fractional (8.0 too), too large, or not a number
}

AgentJustification agent_justification_of(Json object) {
    AgentJustification agent;
    if (auto files = take(object, "files"); files && files->is_object()) agent.files = members_as_text(*files);
    if (auto lr = take_number(object, "lr")) agent.lr = *lr;
    if (auto pending = take(object, "pending"); pending && pending->is_array()) agent.pending = text_elements(*pending);
    agent.truncated = take_flag(object, "truncated");
    // This has to follow all the takes above, because it keeps whatever is still in the object.
    agent.other = members_as_text(object);
    return agent;
}

// JSON has no NaN or infinity, so these become null. `take_number` reads null as none, so on the
// way back `p_star` is empty and `lr` keeps its default.
void write_number(util::json::Writer& writer, double number) {
    if (std::isfinite(number)) {
        writer.value(number);
    } else {
        writer.null();
    }
}

// The values are inserted unescaped, so they must already be valid JSON text, as `members_as_text`
// produces.
void write_members(util::json::Writer& writer, const std::map<std::string, JsonText>& members) {
    for (const auto& [name, value] : members) writer.key(name).raw(value);
}

}  // namespace

std::string_view justification_reason_text(JustificationReason reason) {
    return kReasonTexts.at(static_cast<std::size_t>(reason));
}

std::optional<JustificationReason> justification_reason_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kReasonTexts.size(); ++i) {
        if (kReasonTexts[i] == text) return static_cast<JustificationReason>(i);
    }
    return std::nullopt;
}

LedgerJustification parse_justification(std::string_view text) {
    LedgerJustification record;
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(text, options);
    // Text that is not JSON, or is JSON but not an object, gives the default record, and the
    // caller is not told which it was.
    if (!parsed || !parsed->is_object()) return record;
    Json& object = *parsed;
    // Known members leave the object in table order whatever their value; what remains is kept.
    record.asked_agent = take_flag(object, "asked_agent");
    record.bypass_at = take_text(object, "bypass_at");
    if (auto notified = take(object, "scope_notified"); notified && notified->is_array()) {
        for (auto& path : text_elements(*notified)) record.scope_notified.insert(std::move(path));
    }
    if (auto agent = take(object, "justification"); agent && agent->is_object()) {
        record.justification = agent_justification_of(std::move(*agent));
    }
    // A reason text outside the table is dropped: it has already been taken from the object, so it
    // does not reach `other` either.
    if (auto reason = take_text(object, "reason")) record.reason = justification_reason_from_text(*reason);
    if (auto direct = take_text(object, "direct"); direct && *direct == kTopBin) record.direct = DirectRoute::TopBin;
    record.reader = take_flag(object, "reader");
    record.bypass = take_flag(object, "bypass");
    record.over_budget = take_flag(object, "over_budget");
    // An explicit null counts as no evidence; any other JSON type is kept as its text.
    if (auto evidence = take(object, "evidence"); evidence && !evidence->is_null()) {
        record.evidence = util::json::write(*evidence);
    }
    record.p_star = take_number(object, "p_star");
    record.rules_version = rules_version_of(take(object, "rules_version"));
    record.app_version = take_text(object, "app_version");
    // Must stay last: a known member still in the object would land in `other`, and
    // `write_justification` would then write it twice.
    record.other = members_as_text(object);
    return record;
}

std::string write_justification(const LedgerJustification& record) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("asked_agent", record.asked_agent);
    writer.key("bypass_at");
    // Without a bypass the member is written as null, which SQL's MAX ignores when
    // `ticket_latest_bypass_at` looks for the newest time.
    if (record.bypass_at) {
        writer.value(*record.bypass_at);
    } else {
        writer.null();
    }
    if (!record.scope_notified.empty()) {
        writer.key("scope_notified").begin_array();
        for (const auto& path : record.scope_notified) writer.value(path);
        writer.end_array();
    }
    if (record.justification) {
        const auto& agent = *record.justification;
        writer.key("justification").begin_object();
        // `files` is written even when empty, so an entry with an agent justification still passes
        // the object test in `justification_files_rows`.
        writer.key("files").begin_object();
        write_members(writer, agent.files);
        writer.end_object();
        writer.key("lr");
        write_number(writer, agent.lr);
        writer.key("pending").begin_array();
        for (const auto& path : agent.pending) writer.value(path);
        writer.end_array();
        if (agent.truncated) writer.member("truncated", true);
        write_members(writer, agent.other);
        writer.end_object();
    }
    if (record.reason) writer.member("reason", justification_reason_text(*record.reason));
    if (record.direct) writer.member("direct", kTopBin);
    writer.member("reader", record.reader);
    // False flags are left out here, and `take_flag` reads the missing member as false again.
    if (record.bypass) writer.member("bypass", true);
    if (record.over_budget) writer.member("over_budget", true);
    if (record.evidence) writer.key("evidence").raw(*record.evidence);
    if (record.p_star) {
        writer.key("p_star");
        write_number(writer, *record.p_star);
    }
    if (record.rules_version) writer.member("rules_version", static_cast<std::uint64_t>(*record.rules_version));
    if (record.app_version) writer.member("app_version", *record.app_version);
    write_members(writer, record.other);
    writer.end_object();
    return writer.take();
}

// Overwrites versions carried over from an earlier read. Once stamped, an alert no longer counts
// in `list_task_alerts` for lacking a rules version; it needs a path in `scope_notified`.
LedgerJustification stamp_justification_versions(LedgerJustification record) {
    record.rules_version = kJustificationRulesVersion;
    record.app_version = std::string(KESTRUNE_VERSION);
    return record;
}

}  // namespace kestrune::db::queries
