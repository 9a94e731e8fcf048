#include "sidecar/log_bridge.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/field_values.hpp"
#include "logging/log.hpp"
#include "logging/report_fingerprint.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::sidecar {
namespace {

using logging::Level;

constexpr std::string_view kToolErrorMessage = "tool error";
constexpr std::string_view kToolErrorLevel = "error";
constexpr std::string_view kUnexpectedCode = "internal";
constexpr std::size_t kMaxCodeChars = 32;
constexpr std::size_t kMaxNameChars = 64;

// Refusals a tool gives by design (a missing record, a read-only project, a bad argument): they
// are the agent's business, not a fault of the program, so they stay out of crash reports.
constexpr std::array<std::string_view, 5> kExpectedCodes = {"not_found", "forbidden", "read_only", "bad_request",
                                                            "maintainer_only"};

// The JSON object of one structured standard-error line of the child.
struct SidecarLogEntry {
    std::string message;
    std::string level;
    std::string target;
    // Every other member, ordered by key.
    nlohmann::json other = nlohmann::json::object();
};

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// 1 to `max_chars` characters, each accepted by `allowed`.
template <typename Allowed>
bool is_short_word(std::string_view text, std::size_t max_chars, Allowed allowed) {
    return !text.empty() && text.size() <= max_chars && std::all_of(text.begin(), text.end(), allowed);
}

bool is_tool_name(std::string_view text) { return is_short_word(text, kMaxNameChars, is_name_char); }
bool is_target_name(std::string_view text) {
    return is_short_word(text, kMaxNameChars, [](char c) { return is_name_char(c) || c == ':'; });
}

// The code a tool error is grouped and named by: the child's own when it is a plain short word,
// so that a child's free text can never split or flood the crash-report issues.
std::string_view tool_error_code(const std::optional<std::string>& error_code) {
    if (error_code && is_short_word(*error_code, kMaxCodeChars, is_name_char)) return *error_code;
    return kUnexpectedCode;
}

bool is_expected_code(std::string_view code) {
    return std::find(kExpectedCodes.begin(), kExpectedCodes.end(), code) != kExpectedCodes.end();
}

// Case matters: the child writes its levels in lower case, and anything else is chatter.
Level level_for(std::string_view level) {
    if (level == "warn") return Level::Warn;
    if (level == "info") return Level::Info;
    if (level == "error") return Level::Error;
    return Level::Debug;
}

// Reads one of the three known members into its slot; false when it was given before (a line
// that names its message twice is not a record) or is not a string.
bool take_known_member(util::json::Parser& parser, std::optional<std::string>& slot) {
    if (slot) return false;
    auto text = parser.read_string();
    if (!text) return false;
    slot = std::move(*text);
    return true;
}

// `text` as exactly one entry object with white space around it, or nullopt. Any refusal sends
// the line to the plain-text road, so the reasons are not kept.
std::optional<SidecarLogEntry> read_entry(std::string_view text) {
    util::json::Parser parser(text);
    auto kind = parser.peek_kind();
    if (!kind || *kind != util::json::ValueKind::Object || !parser.begin_object()) return std::nullopt;
    std::optional<std::string> message, level, target;
    nlohmann::json other = nlohmann::json::object();
    for (;;) {
        auto key = parser.next_key();
        if (!key) return std::nullopt;
        if (!*key) break;
        if (!parser.member_colon()) return std::nullopt;
        std::string& name = **key;
        auto value_kind = parser.peek_kind();
        if (!value_kind) return std::nullopt;
        if (name == "message" || name == "level" || name == "target") {
            if (*value_kind != util::json::ValueKind::String) return std::nullopt;
            auto& slot = name == "message" ? message : name == "level" ? level : target;
            if (!take_known_member(parser, slot)) return std::nullopt;
            continue;
        }
        auto value = parser.read_free_form();
        if (!value) return std::nullopt;
        other[name] = std::move(*value);
    }
    if (!parser.finish() || !message || !level) return std::nullopt;
    return SidecarLogEntry{std::move(*message), std::move(*level), target.value_or(std::string()), std::move(other)};
}

void log_sidecar_entry(SidecarLogEntry entry) {
    nlohmann::json& other = entry.other;
    other.erase("ts");  // the program stamps its own records
    auto tool_name = logging::take_string_field(other, "tool_name");
    auto error = logging::take_string_field(other, "error");
    auto error_code = logging::take_string_field(other, "error_code");
    auto duration_ms = logging::take_number_field(other, "duration_ms");

    std::vector<logging::Field> fields;
    fields.emplace_back("js_target", entry.target);
    if (tool_name) fields.emplace_back("tool_name", *tool_name);
    if (error) fields.emplace_back("error", logging::truncate_for_log(*error));
    if (error_code) fields.emplace_back("error_code", *error_code);
    if (duration_ms) fields.emplace_back("duration_ms", *duration_ms);
    if (!other.empty()) fields.emplace_back("fields", logging::truncate_for_log(util::json::write(other)));

    std::string message = logging::truncate_for_log(entry.message);
    Level level = level_for(entry.level);
    std::optional<std::vector<std::string>> fingerprint;
    if (entry.message == kToolErrorMessage && entry.level == kToolErrorLevel) {
        const std::string_view code = tool_error_code(error_code);
        const bool named_tool = tool_name && is_tool_name(*tool_name);
        if (named_tool) message += " " + *tool_name;
        message += " ";
        message += code;
        if (is_expected_code(code)) {
            level = Level::Warn;
        } else {
            // One issue per tool and code, however the child words its error.
            fingerprint = std::vector<std::string>{"sidecar", is_target_name(entry.target) ? entry.target : "",
                                                   named_tool ? *tool_name : "", std::string(code)};
        }
    }

    std::optional<logging::ReportFingerprintScope> scope;
    if (fingerprint) scope.emplace(std::move(*fingerprint));
    logging::emit_fields(level, kSidecarLogTarget, message, fields);
}

std::string_view stream_name(OutputStream stream) { return stream == OutputStream::Stdout ? "stdout" : "stderr"; }

}  // namespace

void log_sidecar_line(std::string_view line, OutputStream stream) {
    std::string text = util::text::to_utf8_lossy(line);
    // Only standard error carries the child's structured records; its standard output is never
    // read as JSON, so a tool's printed result cannot pose as a record.
    if (stream == OutputStream::Stderr) {
        if (auto entry = read_entry(text)) {
            log_sidecar_entry(std::move(*entry));
            return;
        }
    }
    logging::debug(kSidecarLogTarget, text, {{"stream", stream_name(stream)}});
}

}  // namespace kestrune::sidecar
