// The body every hook route receives (the recorder envelope) and the readers that take the
// session id, the agent, bounded texts and the tool out of the agent's own payload.
//
// The payload is the agent's hook input kept whole; readers never fail, they answer none for
// anything absent, of the wrong type, too long or holding control characters. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::hooks {

struct RecorderEnvelope {
    std::string project_id;
    std::optional<std::string> agent;
    std::shared_ptr<const nlohmann::json> payload;  // never null; JSON null when the body had none

    const nlohmann::json& payload_json() const { return *payload; }
};

// The envelope of a raw body: an object with `project_id` (string, required), `agent` (string or
// null) and `payload` (any value), other members ignored, or the same three as an array. None for
// anything else: invalid JSON, a member given twice, a wrong type, bytes after the value.
std::optional<RecorderEnvelope> read_recorder_envelope(std::string_view body);

enum class ToolKind { FileEdit, ApplyPatch, Shell };

// Longest session id and agent id taken, in bytes.
inline constexpr std::size_t kMaxHookIdBytes = 256;

// Every code point at least U+0020 and outside U+007F–U+009F.
bool is_control_free(std::string_view text);

// The value at a JSON pointer of plain keys and array indexes ("/workspace_roots/0"), or null.
const nlohmann::json* payload_at(const nlohmann::json& payload, std::string_view pointer);
// The first of the pointers whose value is a non-empty string.
std::optional<std::string> first_payload_string(const nlohmann::json& payload,
                                                std::initializer_list<std::string_view> pointers);
// A top-level member that is exactly JSON `true`.
bool payload_flag(const nlohmann::json& payload, std::string_view key);

// "/session_id" when it is a non-empty string, else "/conversation_id"; taken when it is a
// non-empty, control-free string of at most kMaxHookIdBytes bytes (a session id that is present
// but unusable does not fall back).
std::optional<std::string> hook_session_id(const nlohmann::json& payload);
// Exactly one of the seven agent names, else "unknown".
std::string recorder_agent_name(const std::optional<std::string>& agent);
// The value at `pointer` when it is a non-empty, control-free string of at most `limit` bytes.
std::optional<std::string> bounded_payload_text(const nlohmann::json& payload, std::string_view pointer,
                                                std::size_t limit);
// "/tool_name" when it is a non-empty string; else Cursor's "/hook_event_name"
// ("afterShellExecution" is "Bash", "afterFileEdit" is "Edit").
std::optional<std::string> hook_tool_name(const nlohmann::json& payload);
// Exact, case-sensitive tool names; none for any other.
std::optional<ToolKind> tool_kind(std::string_view name);
// A duration in milliseconds: a non-negative integer (saturating at the 64-bit maximum) or a
// finite number rounded to the nearest integer and not negative.
std::optional<std::int64_t> payload_duration(const nlohmann::json* value);

}  // namespace kestrune::services::hooks
