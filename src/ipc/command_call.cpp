/*
 * Gives a command handler checked access to its JSON arguments and to the host's shared objects.
 * The constructor parses the arguments once; the typed getters then look a key up through member()
 * or required(), check its type and return a copy or an error text naming the key and the command.
 * The state getters turn an absent object into an Unavailable error, so a handler can pass
 * failures straight on. Two free helpers quote text as JSON and send events to the page.
 */
#include "ipc/command_call.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

namespace {

std::string_view json_kind(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::object: return "object";
        // Integers, signed or unsigned, and floats all land here: 3, -3 and 2.5 are each a
        // "number".
        default: return "number";
    }
}

// The reader's message for a member of the wrong JSON type.
std::string wrong_type_reason(const nlohmann::json& value, std::string_view expected) {
    // The value is quoted as JSON: true where text was wanted gives "invalid type: boolean true,
    // expected a string".
    return fmt::format("invalid type: {} {}, expected {}", json_kind(value), value.dump(), expected);
}

}  // namespace

// Text that does not parse, or parses to something other than an object such as [1], leaves the
// empty object in place. The constructor reports nothing; the first required getter then fails
// with a missing key.
CommandCall::CommandCall(std::shared_ptr<CommandHost> host, std::string_view command, std::string_view args_json)
    : host_(std::move(host)), command_(command), args_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    if (auto parsed = util::json::parse(args_json); parsed && parsed->is_object()) *args_ = std::move(*parsed);
}

// Defined here because unique_ptr needs the complete json type at the point where it deletes it.
CommandCall::~CommandCall() = default;

// The pointer looks into args_, so it must not outlive this call object. A key present with null
// gives a pointer to a null value, not nullptr.
const nlohmann::json* CommandCall::member(std::string_view key) const {
    auto it = args_->find(key);
    return it == args_->end() ? nullptr : &*it;
}

// Tests presence alone: an explicit null passes and is refused later by the getter's type check.
Result<const nlohmann::json*> CommandCall::required(std::string_view key) const {
    const auto* value = member(key);
    if (!value) return fail(AppError::invalid(invalid_args_text(key, command_, missing_key_reason(command_, key))));
    return value;
}

Result<std::string> CommandCall::text(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    if (!(*value)->is_string()) return fail(AppError::invalid(invalid_args_text(key, command_, wrong_type_reason(**value, "a string"))));
    return (*value)->get<std::string>();
}

Result<bool> CommandCall::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    if (!(*value)->is_boolean()) return fail(AppError::invalid(invalid_args_text(key, command_, wrong_type_reason(**value, "a boolean"))));
    return (*value)->get<bool>();
}

// A missing key and an explicit null both mean "not given". Other values come back as JSON text,
// so a string keeps its quotes.
Result<std::optional<std::string>> CommandCall::optional_value(std::string_view key) const {
    const auto* value = member(key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>{util::json::write(*value)};
}

Result<std::uint32_t> CommandCall::channel(std::string_view key) const {
    auto raw = text(key);
    if (!raw) return fail(std::move(raw.error()));
    std::string_view rest = *raw;
    std::uint32_t id = 0;
    if (rest.starts_with(kChannelPrefix)) {
        rest.remove_prefix(kChannelPrefix.size());
        const auto* end = rest.data() + rest.size();
        auto [stop, error] = std::from_chars(rest.data(), end, id);
        // The whole rest must be decimal digits that fit 32 bits: after the prefix, 12 gives 12,
        // while nothing at all, 12x, -1 and 4294967296 fall through to the error.
        if (!rest.empty() && error == std::errc{} && stop == end) return id;
    }
    return fail(AppError::invalid(
        fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", *raw, kChannelPrefix)));
}

Result<void> CommandCall::require(StateKey key) const {
    if (!host_->has_state(key)) return fail(AppError::unavailable(missing_state_text(state_key_name(key), command_)));
    return {};
}

// Fetches once and tests that pointer, instead of asking has_state first, so the state cannot
// vanish between the test and the use.
Result<std::shared_ptr<app::AppState>> CommandCall::app_state() const {
    auto state = host_->app_state();
    if (!state) return fail(AppError::unavailable(missing_state_text(state_key_name(StateKey::State), command_)));
    return state;
}

Result<std::shared_ptr<updater::PendingUpdate>> CommandCall::pending_update() const {
    auto pending = host_->pending_update();
    if (!pending) return fail(AppError::unavailable(missing_state_text(state_key_name(StateKey::Pending), command_)));
    return pending;
}

Result<std::shared_ptr<sidecar::ManagedSidecar>> CommandCall::sidecar_manager() const {
    auto manager = host_->sidecar_manager();
    if (!manager) return fail(AppError::unavailable(missing_state_text(state_key_name(StateKey::SidecarManager), command_)));
    return manager;
}

std::string json_string(std::string_view text) {
    std::string out;
    util::json::append_quoted(out, text);
    return out;
}

// Holds the state weakly, so a stored callback does not keep it alive; events sent after it is
// gone, or with no emitter set, are dropped.
std::function<void(std::string_view event, std::string payload_json)> page_events(const std::shared_ptr<app::AppState>& state) {
    return [weak = std::weak_ptr<app::AppState>(state)](std::string_view event, std::string payload) {
        auto live = weak.lock();
        if (!live) return;
        // Copies the emitter out; the lock ends with this statement, so the emitter runs without
        // it.
        auto emitter = *live->sync_event_emitter.lock_ignoring_poison();
        if (emitter) (*emitter)(event, std::move(payload));
    };
}

}  // namespace kestrune::ipc
