#include "services/hooks/hook_envelope.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/record.hpp"
#include "util/text.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::array<std::string_view, 7> kAgentNames = {"claude", "codex",       "cursor",  "gemini",
                                                           "copilot", "antigravity", "opencode"};

}  // namespace

std::optional<RecorderEnvelope> read_recorder_envelope(std::string_view body) {
    using namespace util::json;
    RecorderEnvelope envelope;
    auto payload = std::make_shared<nlohmann::json>();
    std::optional<nlohmann::json> read_payload;
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, envelope.project_id, read_text),
        bind_optional("agent", envelope.agent, read_text),
        bind_member("payload", Presence::Optional, read_payload,
                    [](Parser& parser, const std::string& path) -> RecordRead<std::optional<nlohmann::json>> {
                        auto value = read_free_form(parser, path);
                        if (!value) return std::unexpected(value.error());
                        return std::optional<nlohmann::json>{std::move(*value)};
                    }),
    };
    if (!read_record_text(body, "RecorderEnvelope", rules)) return std::nullopt;
    if (read_payload) *payload = std::move(*read_payload);
    envelope.payload = std::move(payload);
    return envelope;
}

bool is_control_free(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const util::text::Decoded d = util::text::decode_at(text, pos);
        if (!d.valid || d.value < 0x20 || (d.value >= 0x7F && d.value <= 0x9F)) return false;
        pos += d.length;
    }
    return true;
}

const nlohmann::json* payload_at(const nlohmann::json& payload, std::string_view pointer) {
    const nlohmann::json* at = &payload;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        const std::size_t next = pointer.find('/');
        const std::string_view token = pointer.substr(0, next);
        pointer = next == std::string_view::npos ? std::string_view() : pointer.substr(next);
        if (at->is_object()) {
            auto it = at->find(std::string(token));
            if (it == at->end()) return nullptr;
            at = &*it;
        } else if (at->is_array()) {
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (error != std::errc() || end != token.data() + token.size() || index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
    }
    return at;
}

std::optional<std::string> first_payload_string(const nlohmann::json& payload,
                                                std::initializer_list<std::string_view> pointers) {
    for (std::string_view pointer : pointers) {
        const nlohmann::json* value = payload_at(payload, pointer);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            return value->get<std::string>();
        }
    }
    return std::nullopt;
}

bool payload_flag(const nlohmann::json& payload, std::string_view key) {
    if (!payload.is_object()) return false;
    auto it = payload.find(std::string(key));
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> hook_session_id(const nlohmann::json& payload) {
    const nlohmann::json* chosen = payload_at(payload, "/session_id");
    if (!chosen || !chosen->is_string() || chosen->get_ref<const std::string&>().empty()) {
        chosen = payload_at(payload, "/conversation_id");
    }
    if (!chosen || !chosen->is_string()) return std::nullopt;
    const auto& text = chosen->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxHookIdBytes || !is_control_free(text)) return std::nullopt;
    return text;
}

std::string recorder_agent_name(const std::optional<std::string>& agent) {
    if (agent) {
        for (std::string_view name : kAgentNames) {
            if (*agent == name) return std::string(name);
        }
    }
    return "unknown";
}

std::optional<std::string> bounded_payload_text(const nlohmann::json& payload, std::string_view pointer,
                                                std::size_t limit) {
    const nlohmann::json* value = payload_at(payload, pointer);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > limit || !is_control_free(text)) return std::nullopt;
    return text;
}

std::optional<std::string> hook_tool_name(const nlohmann::json& payload) {
    if (auto name = first_payload_string(payload, {"/tool_name"})) return name;
    const nlohmann::json* event = payload_at(payload, "/hook_event_name");
    if (!event || !event->is_string()) return std::nullopt;
    const auto& text = event->get_ref<const std::string&>();
    if (text == "afterShellExecution") return "Bash";
    if (text == "afterFileEdit") return "Edit";
    return std::nullopt;
}

std::optional<ToolKind> tool_kind(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kFileEdits = {"Edit",      "Write",      "replace",
                                                                   "MultiEdit", "write_file", "NotebookEdit"};
    for (std::string_view edit : kFileEdits) {
        if (name == edit) return ToolKind::FileEdit;
    }
    if (name == "apply_patch") return ToolKind::ApplyPatch;
    if (name == "Bash" || name == "run_shell_command") return ToolKind::Shell;
    return std::nullopt;
}

std::optional<std::int64_t> payload_duration(const nlohmann::json* value) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        return n >= 0 ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (value->is_number_float()) {
        const double d = std::round(value->get<double>());
        if (!std::isfinite(d) || d < 0) return std::nullopt;
        return d >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace kestrune::services::hooks
