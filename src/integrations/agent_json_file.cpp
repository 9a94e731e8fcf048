/*
 * Turns an agent's JSON file into a plain value to edit, and the edited value back into text.
 * Either reader fills an AgentJsonForm beside the value, and the caller hands that same form on to
 * render_agent_json or released_agent_json, which choose how to write by whether `commented` or
 * `strict` is set. The final text is returned, not written; the disk changes here only when a
 * developer's text is moved aside, backed up or put back.
 */
#include "integrations/agent_json_file.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/json_layout.hpp"
#include "integrations/text_lines.hpp"
#include "util/json/reader.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Comments make this fail, which is what sends agent_json_value on to its second attempt. A
// repeated key does not: {"a":1,"a":2} reads as a = 2.
std::expected<json, core::JsonError> parse_strict(std::string_view text) {
    return util::json::parse(text, util::json::ReadOptions{.last_duplicate_wins = true});
}

// The edited plain value (keys in byte order) as an ordered value whose objects keep the order the
// developer's text gave their keys, new keys after them: the renderer then keeps every untouched
// entry where it stood. Array items take the key order of the old item `member_order_sources`
// names.
OrderedJson ordered_like(const json& value, const OrderedJson* old) {
    switch (value.type()) {
        case json::value_t::boolean: return OrderedJson(value.get<bool>());
        case json::value_t::number_unsigned: return OrderedJson(JsonNumber::of_unsigned(value.get<std::uint64_t>()));
        case json::value_t::number_integer: return OrderedJson::integer(value.get<std::int64_t>());
        case json::value_t::number_float: return OrderedJson(JsonNumber::of_float(value.get<double>()));
        case json::value_t::string: return OrderedJson(value.get<std::string>());
        case json::value_t::array: {
            const OrderedJson::Array* old_items = old ? old->as_array() : nullptr;
            OrderedJson::Array items;
            // Items are first built without an old order because member_order_sources matches
            // finished OrderedJson items; those it finds a source for are then rebuilt with that
            // old item's key order, and the rest keep byte order.
            for (std::size_t i = 0; i < value.size(); ++i) items.push_back(ordered_like(value[i], nullptr));
            if (!old_items) return OrderedJson(std::move(items));
            const std::vector<std::optional<std::size_t>> from = member_order_sources(items, *old_items);
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (from[i]) items[i] = ordered_like(value[i], &(*old_items)[*from[i]]);
            }
            return OrderedJson(std::move(items));
        }
        case json::value_t::object: {
            OrderedJson::Object entries;
            std::set<std::string> placed;
            if (const OrderedJson::Object* old_entries = old ? old->as_object() : nullptr) {
                // Old keys come first, then new ones: old {"b":1,"a":2} with edited keys a, b, c
                // gives b, a, c. A key the edit removed is skipped, and `placed` keeps a key
                // repeated in the old text from being written twice.
                for (const auto& entry : *old_entries) {
                    auto found = value.find(entry.key);
                    if (found == value.end() || !placed.insert(entry.key).second) continue;
                    entries.push_back({entry.key, ordered_like(*found, &entry.value)});
                }
            }
            for (const auto& [key, member] : value.items()) {
                if (placed.insert(key).second) entries.push_back({key, ordered_like(member, nullptr)});
            }
            return OrderedJson(std::move(entries));
        }
        default: return OrderedJson(nullptr);
    }
}

// A missing file is a success that holds no text, so callers test twice. An I/O failure keeps its
// error together with the path; every other refusal becomes UnsafePath.
std::expected<std::optional<std::string>, IntegrationError> read_text(const fs::path& root, const fs::path& path) {
    auto text = read_file_inside_root(root, path);
    if (!text) {
        if (text.error().kind == AgentFileError::Kind::Io) return std::unexpected(IntegrationError::Io{path, text.error().io});
        return std::unexpected(IntegrationError::UnsafePath{text.error()});
    }
    return std::move(*text);
}

}  // namespace

std::optional<json> agent_json_value(std::string_view text, AgentJsonForm& form) {
    form = AgentJsonForm{};
    // Kept before any parsing, so the bytes are there even when the text turns out to be
    // unreadable; released_agent_json later passes them to put_back_moved_aside.
    form.read = std::string(text);
    form.line_ending = line_ending_of(text);
    if (auto strict = parse_strict(text)) {
        // A text that parses but does not pass strict_json_check still gives its value; with
        // `strict` left empty, render_agent_json then falls back to the plain form.
        if (auto exact = strict_json_check(text)) form.strict = std::move(*exact);
        return std::move(*strict);
    }
    auto commented = jsonc_text(text);
    auto value = parse_agent_json(text);
    if (!commented || !value) return std::nullopt;
    form.commented = std::move(*commented);
    form.byte_order_mark = text.starts_with(kByteOrderMark);
    return std::move(*value);
}

Result<std::string> render_in_commented_text(const AgentJsonForm& form, const json& edited) {
    const JsonText& old = *form.commented;
    auto rendered = render_json_text(old, ordered_like(edited, &old.value()));
    if (!rendered) return fail(std::move(rendered.error()));
    return std::string(form.byte_order_mark ? kByteOrderMark : std::string_view()) + *rendered;
}

std::expected<json, core::JsonError> parse_agent_json(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return util::json::parse(text, util::json::ReadOptions{.last_duplicate_wins = true, .jsonc = true});
}

IntegrationResult<json> read_agent_json(const fs::path& root, const fs::path& path, AgentJsonForm& form,
                                        std::vector<std::string>& warnings) {
    form = AgentJsonForm{};
    auto text = read_text(root, path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return json::object();
    auto value = agent_json_value(**text, form);
    // Must come after agent_json_value, which resets the form and would clear the flag.
    form.existed = true;
    if (value) return std::move(*value);
    // The form now holds neither kind of text but keeps the malformed file's line ending, so the
    // plain form rendered for the new file uses that ending too.
    return back_up_malformed_json(root, path, warnings);
}

std::optional<json> read_agent_json_for_disconnect(const fs::path& root, const fs::path& path, AgentJsonForm& form,
                                                   std::vector<std::string>& warnings, bool* left_unread) {
    form = AgentJsonForm{};
    const auto unread = [&](std::string warning) {
        warnings.push_back(std::move(warning));
        if (left_unread) *left_unread = true;
        return std::nullopt;
    };
    // No value with `left_unread` false means there was no file; with true, a file may still stand
    // there with its entries in it.
    if (left_unread) *left_unread = false;
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return unread(fmt::format("could not read {}: {}", path.string(), inside.error().display()));
    }
    auto text = read_file_inside_root(root, path);
    if (!text) return unread(fmt::format("could not read {}: {}", path.string(), text.error().display()));
    if (!*text) return std::nullopt;
    auto value = agent_json_value(**text, form);
    if (!value) return unread(fmt::format("{} unparseable; left untouched", path.string()));
    return value;
}

IntegrationResult<std::string> render_agent_json(const fs::path& root, const fs::path& path, const AgentJsonForm& form,
                                                 const json& edited, std::string plain,
                                                 std::vector<std::string>& warnings) {
    if (!form.commented) {
        // An edit that changes nothing leaves the developer's strict text as they wrote it.
        if (form.strict && ordered_like(edited, &form.strict->value()) == form.strict->value()) {
            return form.strict->text();
        }
        // A file the program already wrote (a re-connect, the start's re-synchronisation) stands in
        // its plain form but for what the developer wrote since: that keeps their text (a hook
        // group added on one line stays on one line), which the disconnect gives back as it was.
        if (form.strict && form.strict->text().find("kestrune") != std::string::npos) {
            if (auto kept = render_json_text(*form.strict, ordered_like(edited, &form.strict->value()))) {
                return std::move(*kept);
            }
        }
        return with_line_ending(plain, form.line_ending);
    }
    auto rendered = render_in_commented_text(form, edited);
    if (rendered) return std::move(*rendered);
    // Nothing of the developer's is lost: the text as they wrote it stays beside the file.
    const std::string mark(form.byte_order_mark ? kByteOrderMark : std::string_view());
    // The backup has to succeed before `plain` is handed out, because `plain` does not carry the
    // developer's comments.
    auto backup = back_up_file_as_is(root, path, mark + form.commented->text());
    if (!backup) return std::unexpected(std::move(backup.error()));
    warnings.push_back(fmt::format("{} could not be edited in place ({}); its text was backed up to {}", path.string(),
                                   rendered.error().payload_text(), backup->string()));
    return with_line_ending(plain, form.line_ending);
}

IntegrationResult<std::optional<std::string>> released_agent_json(const fs::path& root, const fs::path& path,
                                                                  const AgentJsonForm& form, const json& released,
                                                                  const json& bare, std::string plain,
                                                                  std::vector<std::string>& warnings) {
    // `bare` only decides whether anything is left; `released` is what gets rendered. An empty
    // result from put_back_moved_aside is not an error: the release is then rendered as usual.
    if (holds_nothing(bare)) {
        auto put_back = put_back_moved_aside(root, path, form.read);
        if (!put_back) return std::unexpected(std::move(put_back.error()));
        if (*put_back) {
            warnings.push_back(fmt::format("{} was put back from {}", path.string(), (*put_back)->string()));
            return std::optional<std::string>();
        }
    }
    // Tried before render_agent_json, which would give a changed strict file without "kestrune" in
    // its text the plain form and lose the developer's layout.
    if (form.strict) {
        if (auto kept = render_json_text(*form.strict, ordered_like(released, &form.strict->value()))) {
            return std::optional<std::string>(std::move(*kept));
        }
    }
    auto text = render_agent_json(root, path, form, released, std::move(plain), warnings);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// {"hooks":{"Stop":[]}} and [null] hold nothing, while false, 0 and "" count as content because
// they are neither null nor a container. An empty container gives true since the loop finds no
// member.
bool holds_nothing(const json& value) {
    if (value.is_null()) return true;
    if (!value.is_object() && !value.is_array()) return false;
    for (const auto& member : value) {
        if (!holds_nothing(member)) return false;
    }
    return true;
}

}  // namespace kestrune::integrations
