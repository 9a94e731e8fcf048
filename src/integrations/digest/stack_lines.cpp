/*
 * Turns stored JSON into markdown bullet lines. Parsing runs with exceptions off, so unreadable
 * text becomes a discarded value that is neither object nor array and ends at the placeholder. A
 * tech stack kept as an object prints straight from its members; one kept as an array is reordered
 * into a StackLineState, whose cursor and set of given lines next_stack_line advances until it
 * runs dry. Each entry's line joins its language, framework, commands and place, read through
 * lookups that return null, so a missing or mistyped member changes the wording and stops nothing.
 */
#include "integrations/digest/stack_lines.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/digest/text_forms.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::digest {

namespace {

constexpr std::string_view kNoneSpecified = "_None specified._\n";
// Caps the lines printed, not the entries walked: lines past it are still built, to be counted.
constexpr std::size_t kMaxManifestLines = 12;
constexpr std::size_t kMaxCommands = 4;

// Null stands both for a value that is not an object and for a missing name, so callers need one
// test. The pointer leads into `value` and is good only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& value, const char* name) {
    const nlohmann::json* found = member(value, name);
    return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Null, a non-array and elements other than strings are passed over: ["make", 3] gives just
// "make".
std::vector<std::string> strings_of(const nlohmann::json* array) {
    std::vector<std::string> out;
    if (!array || !array->is_array()) return out;
    for (const auto& item : *array) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// A `language` string wins and is printed as stored. Classified names go through
// stack_display_name instead, so ["typescript", "rust"] gives "TypeScript/Rust".
std::string stack_language(const nlohmann::json& entry) {
    if (const std::string* language = string_member(entry, "language")) return *language;
    const nlohmann::json* classified = member(entry, "classified");
    std::vector<std::string> names;
    for (const std::string& name : strings_of(classified ? member(*classified, "language") : nullptr)) {
        names.push_back(stack_display_name(name));
    }
    if (!names.empty()) return join(names, "/");
    const nlohmann::json* dependencies = member(entry, "dependencies");
    const nlohmann::json* dev_dependencies = member(entry, "devDependencies");
    // With no language named, an object under either key marks the entry as JavaScript, even an
    // empty object.
    if ((dependencies && dependencies->is_object()) || (dev_dependencies && dev_dependencies->is_object())) {
        return "JavaScript";
    }
    return "unknown";
}

std::string stack_framework(const nlohmann::json& entry) {
    const nlohmann::json* profile = member(entry, "framework_profile");
    if (!profile) return {};
    // This lookup gives null when the profile is itself a string, which leaves that form to the
    // test further down. A profile with name "react" and ui_library "mui" gives " — React+Mui".
    if (const std::string* name = string_member(*profile, "name")) {
        std::string out = " \xE2\x80\x94 " + stack_display_name(*name);
        const std::string* ui = string_member(*profile, "ui_library");
        if (ui && !ui->empty()) out += "+" + stack_display_name(*ui);
        return out;
    }
    if (profile->is_string() && !profile->get_ref<const std::string&>().empty()) {
        return " \xE2\x80\x94 " + stack_display_name(profile->get<std::string>());
    }
    return {};
}

std::string stack_commands(const nlohmann::json& entry) {
    const nlohmann::json* classified = member(entry, "classified");
    std::vector<std::string> taken, builds, tests;
    // Both calls share `taken`, so the cap and the duplicate check span builds and tests together,
    // and builds come first. Build [a, b, a] with testing [b, c, d, e] gives builds a, b and tests
    // c, d: the second b is a duplicate, and e finds four already taken.
    const auto take = [&](const std::vector<std::string>& from, std::vector<std::string>& into) {
        for (const std::string& command : from) {
            if (taken.size() >= kMaxCommands) return;
            if (std::find(taken.begin(), taken.end(), command) != taken.end()) continue;
            taken.push_back(command);
            into.push_back(command);
        }
    };
    take(strings_of(classified ? member(*classified, "build") : nullptr), builds);
    take(strings_of(classified ? member(*classified, "testing") : nullptr), tests);
    std::string out;
    if (!builds.empty()) out += "; build: " + join(builds, ", ");
    if (!tests.empty()) out += "; test: " + join(tests, ", ");
    return out;
}

std::string stack_place(const nlohmann::json& entry) {
    const std::string* source = string_member(entry, "source");
    if (source && !source->empty()) {
        // The folder is all that precedes the last slash: "apps/web/package.json" gives
        // "apps/web", and a bare "package.json" gives ".".
        const std::size_t slash = source->rfind('/');
        if (slash == std::string::npos) return ".";
        return source->substr(0, slash);
    }
    if (const std::string* name = string_member(entry, "name")) return *name;
    return "unknown";
}

std::string stack_line(const nlohmann::json& entry) {
    return fmt::format("- **{}**{}{} ({})\n", stack_language(entry), stack_framework(entry), stack_commands(entry),
                       stack_place(entry));
}

// The value of a tech stack given as an object: a string as it is, a {choice, version} object as
// "choice version", anything else as its compact JSON.
std::string stack_member_value(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (const std::string* choice = string_member(value, "choice")) {
        const std::string* version = string_member(value, "version");
        return version && !version->empty() ? *choice + " " + *version : *choice;
    }
    return util::json::write(value);
}

std::string manifest_lines(const nlohmann::json& stack) {
    StackLineState state;
    // Two passes put entries marked `manual` ahead of the others and keep the stored order within
    // each group, so manual ones are the last to fall to the line cap. Only a JSON true counts as
    // the mark; the string "true" does not.
    for (const auto& entry : stack) {
        const nlohmann::json* manual = member(entry, "manual");
        if (manual && manual->is_boolean() && manual->get<bool>()) state.entries.push_back(entry);
    }
    for (const auto& entry : stack) {
        const nlohmann::json* manual = member(entry, "manual");
        if (!(manual && manual->is_boolean() && manual->get<bool>())) state.entries.push_back(entry);
    }
    std::string out;
    std::size_t count = 0;
    // The walk goes on past the cap because the closing line needs the full number. Repeated lines
    // never reach `count`: 17 entries with two repeats make 15, so 12 are printed and the last
    // line says +3.
    while (auto line = next_stack_line(state)) {
        if (count < kMaxManifestLines) out += *line;
        ++count;
    }
    if (count > kMaxManifestLines) {
        out += fmt::format("- _(+{} more manifests \xE2\x80\x94 kestrune_get_project_context)_\n",
                           count - kMaxManifestLines);
    }
    return out;
}

}  // namespace

std::optional<std::string> next_stack_line(StackLineState& state) {
    while (state.next < state.entries.size()) {
        // The cursor moves before the duplicate test, so a repeated line is stepped over and the
        // loop still ends. Two manifests in one folder with the same language, framework and
        // commands give one line. Once the entries run out, further calls keep returning none.
        std::string line = stack_line(state.entries[state.next++]);
        if (state.given.insert(line).second) return line;
    }
    return std::nullopt;
}

std::optional<std::string> constraint_text(const nlohmann::json& constraint) {
    if (constraint.is_string()) return "- " + constraint.get<std::string>() + "\n";
    const std::string* text = string_member(constraint, "constraint");
    if (!text) return std::nullopt;
    const std::string_view trimmed = util::text::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    std::vector<std::string> pieces;
    if (const std::string* pattern = string_member(constraint, "pattern")) {
        const std::string_view body = util::text::trim_unicode(*pattern);
        std::size_t at = 0;
        while (at <= body.size()) {
            const std::size_t stop = std::min(body.find_first_of("\r\n", at), body.size());
            if (stop > at) pieces.emplace_back(body.substr(at, stop - at));
            at = stop + 1;
        }
    }
    if (pieces.empty()) return fmt::format("- {}\n", trimmed);
    return fmt::format("- {} (pattern: {})\n", trimmed, join(pieces, " "));
}

std::string tech_stack_text(const std::string& tech_stack_json) {
    const nlohmann::json stack = nlohmann::json::parse(tech_stack_json, nullptr, false);
    if (stack.is_object() && !stack.empty()) {
        std::string out;
        for (const auto& [name, value] : stack.items()) out += fmt::format("- **{}**: {}\n", name, stack_member_value(value));
        return out;
    }
    if (stack.is_array() && !stack.empty()) return manifest_lines(stack);
    return std::string(kNoneSpecified);
}

std::string constraints_text(const std::string& constraints_json) {
    const nlohmann::json constraints = nlohmann::json::parse(constraints_json, nullptr, false);
    std::string out;
    if (constraints.is_array()) {
        for (const auto& item : constraints) {
            if (auto line = constraint_text(item)) out += *line;
        }
    }
    // The placeholder also stands in for an array whose items all gave no line.
    return out.empty() ? std::string(kNoneSpecified) : out;
}

}  // namespace kestrune::integrations::digest
