// The parameters of a tool as a JSON Schema, and the check of a call's arguments against them.
#include <climits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "mcp_server/tool_table.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

// A project id as the related-project header carries it.
constexpr std::size_t kProjectIdChars = 64;
constexpr std::string_view kProjectDescription =
    "Id of a related project to act on instead of this one (kestrune_list_related_projects names them).";

// The same words serve as the schema's "type" and in refusals, so the agent reads one vocabulary
// in both.
std::string_view type_name(ParamType type) {
    switch (type) {
        case ParamType::String: return "string";
        case ParamType::Integer: return "integer";
        case ParamType::Boolean: return "boolean";
        case ParamType::Object: return "object";
        case ParamType::Array: return "array";
    }
    // Reached only by a value outside the enumeration. Without a default label a compiler can warn
    // when a new ParamType has no case.
    return "string";
}

std::string_view article(ParamType type) { return type == ParamType::Integer || type == ParamType::Object || type == ParamType::Array ? "an" : "a"; }

// Nothing is converted: the string "2" is not an integer and 1 is not a boolean. Null fits no
// type, so callers that treat null as absent must skip it before asking.
bool has_type(const nlohmann::json& value, ParamType type) {
    switch (type) {
        case ParamType::String: return value.is_string();
        case ParamType::Integer:
            if (value.is_number_integer()) return true;
            // Clients written in JavaScript may send 2 as 2.0.
            return value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<std::int64_t>(value.get<double>()));
        case ParamType::Boolean: return value.is_boolean();
        case ParamType::Object: return value.is_object();
        case ParamType::Array: return value.is_array();
    }
    return false;
}

// The inverse of type_name(). Any other name falls through to String, so a shape must keep to
// these five type names.
ParamType shape_type(std::string_view name) {
    if (name == "integer") return ParamType::Integer;
    if (name == "boolean") return ParamType::Boolean;
    if (name == "object") return ParamType::Object;
    if (name == "array") return ParamType::Array;
    return ParamType::String;
}

std::optional<std::string> too_long(std::string_view where, const std::string& text, std::size_t max_chars) {
    // Bytes bound characters from above: most texts are judged without counting.
    if (text.size() <= max_chars) return std::nullopt;
    // Only a text with more bytes than the limit gets here. With a limit of 10, eight "é" are 16
    // bytes but count as 8 characters and pass.
    const std::size_t chars = util::text::count_chars(text);
    if (chars <= max_chars) return std::nullopt;
    return fmt::format("argument `{}` is {} characters long; the tool takes at most {}", where, chars, max_chars);
}

// A string's bound in a shape: its "maxLength", else the default.
std::size_t shape_max_chars(const nlohmann::json& shape) {
    const auto bound = shape.find("maxLength");
    // The JSON parser stores a literal without a minus sign as unsigned, so 200 is taken as the
    // bound, while -1 or "200" falls back to the default.
    return bound != shape.end() && bound->is_number_unsigned() ? bound->get<std::size_t>() : kDefaultTextChars;
}

// Every string of a shape names its bound, so that the schema says what the check refuses.
void name_string_bounds(nlohmann::json& shape) {
    if (!shape.is_object()) return;
    const auto type = shape.find("type");
    // A string with an "enum" is already bounded by its choices, and a bound the shape states
    // itself is kept.
    if (type != shape.end() && *type == "string" && !shape.contains("enum") && !shape.contains("maxLength")) {
        shape["maxLength"] = kDefaultTextChars;
    }
    if (auto properties = shape.find("properties"); properties != shape.end() && properties->is_object()) {
        for (auto& [name, inner] : properties->items()) name_string_bounds(inner);
    }
    // The walk follows "properties" and "items", the same nesting that shape_problem() follows. A
    // new nesting keyword has to be added to both, or the schema and the check drift apart.
    if (auto items = shape.find("items"); items != shape.end()) name_string_bounds(*items);
}

// A json object iterates in key order, so members declared as path, content are listed as
// "content, path".
std::string joined_names(const nlohmann::json& properties) {
    std::vector<std::string> names;
    for (const auto& [name, inner] : properties.items()) names.push_back(name);
    return fmt::format("{}", fmt::join(names, ", "));
}

// The first way `value` (or a value within it, at any depth) leaves its shape: a member the shape
// does not name, one it requires and the value lacks, a value of another type or outside its
// choices; named as the agent wrote it ("claims.out_of_scope", "files[1].path",
// "claims.acceptance_evidence[0].criterion"). The program's route refuses most of these too, but in
// words about its body's type, not the tool's, and some (an extra member of a record that ignores
// them) it takes without a word: the tool refuses every one alike, as its schema says.
std::optional<std::string> shape_problem(const nlohmann::json& shape, const nlohmann::json& value, const std::string& where) {
    // The recursion is driven by the shape, not by the value: parts of a value that the shape does
    // not describe are not entered, so a deeply nested argument cannot deepen it.
    if (!shape.is_object()) return std::nullopt;
    if (const auto type = shape.find("type"); type != shape.end() && type->is_string()) {
        const ParamType expected = shape_type(type->get<std::string>());
        if (!has_type(value, expected)) {
            return fmt::format("argument `{}` must be {} {}", where, article(expected), type_name(expected));
        }
    }
    // The loop does not stop at a match because it also collects the names for the refusal.
    // Choices that are not strings are compared as JSON values and listed in their JSON form.
    if (const auto choices = shape.find("enum"); choices != shape.end() && choices->is_array() && !choices->empty()) {
        bool known = false;
        std::vector<std::string> names;
        for (const auto& choice : *choices) {
            known = known || choice == value;
            names.push_back(choice.is_string() ? choice.get<std::string>() : choice.dump());
        }
        if (!known) return fmt::format("argument `{}` must be one of: {}", where, fmt::join(names, ", "));
    }
    if (value.is_string()) {
        if (auto problem = too_long(where, value.get_ref<const std::string&>(), shape_max_chars(shape))) return problem;
    }
    if (value.is_object()) {
        const auto properties = shape.find("properties");
        const bool has_properties = properties != shape.end() && properties->is_object();
        // Only a literal false closes the object; without it extra members pass. This runs before
        // the test for required members, so a misspelt name is reported as such: with "path"
        // required, {"pth":"a"} gives "unknown argument `files[0].pth`" and not a missing
        // `files[0].path`.
        if (const auto extra = shape.find("additionalProperties"); extra != shape.end() && *extra == false) {
            for (const auto& [name, inner] : value.items()) {
                if (has_properties && properties->contains(name)) continue;
                return fmt::format("unknown argument `{}.{}`: {} takes {}", where, name, where,
                                   has_properties ? joined_names(*properties) : std::string("no members"));
            }
        }
        if (const auto required = shape.find("required"); required != shape.end() && required->is_array()) {
            for (const auto& name : *required) {
                if (!name.is_string()) continue;
                const auto member = value.find(name.get<std::string>());
                // Null counts as absent, so a required member cannot be satisfied by sending null.
                if (member == value.end() || member->is_null()) {
                    return fmt::format("missing argument `{}.{}`", where, name.get<std::string>());
                }
            }
        }
        if (has_properties) {
            for (const auto& [name, inner] : properties->items()) {
                const auto member = value.find(name);
                // An optional member left null is left out, as the route reads it.
                if (member == value.end() || member->is_null()) continue;
                // The path grows with the depth: from `claims`, the member "out_of_scope" is
                // checked, and named in a refusal, as `claims.out_of_scope`.
                if (auto problem = shape_problem(inner, *member, fmt::format("{}.{}", where, name))) return problem;
            }
        }
    }
    // One shape applies to all elements. Unlike a member, a null element is not skipped: [null]
    // where strings are expected is refused at index 0.
    if (const auto items = shape.find("items"); value.is_array() && items != shape.end()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto problem = shape_problem(*items, value[i], fmt::format("{}[{}]", where, i))) return problem;
        }
    }
    return std::nullopt;
}

std::optional<std::string> misshapen_member(const Param& param, const nlohmann::json& value) {
    if (param.shape.empty()) return std::nullopt;
    auto shape = util::json::parse(param.shape);
    // A shape that does not parse adds no check, and input_schema() leaves it out of the schema
    // likewise, so the two still agree.
    if (!shape) return std::nullopt;
    return shape_problem(*shape, value, std::string(param.name));
}

// Returns the first problem found, or nothing. `value` is the caller's own copy and may be
// rewritten: an integer leaves here stored as a signed 64-bit number.
std::optional<std::string> check_value(const Param& param, nlohmann::json& value) {
    if (!has_type(value, param.type)) {
        return fmt::format("argument `{}` must be {} {}", param.name, article(param.type), type_name(param.type));
    }
    if (param.type == ParamType::Integer) {
        // Must precede the conversion: 9223372036854775808, one past the largest signed value,
        // would turn into a negative number and be judged against the bounds as such.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return fmt::format("argument `{}` is too large", param.name);
        }
        const std::int64_t number = value.is_number_float() ? static_cast<std::int64_t>(value.get<double>()) : value.get<std::int64_t>();
        if (param.minimum && number < *param.minimum) return fmt::format("argument `{}` must be at least {}", param.name, *param.minimum);
        if (param.maximum && number > *param.maximum) return fmt::format("argument `{}` must be at most {}", param.name, *param.maximum);
        // Stores 2.0 as 2, so that the shape check below and the route see an integer; in a path
        // or a query it then travels as "2".
        value = number;
    }
    if (param.type == ParamType::String) {
        const auto& text = value.get_ref<const std::string&>();
        // A value with choices is bounded by them, and refused naming them.
        if (param.choices.empty()) {
            if (auto problem = too_long(param.name, text, param.max_chars.value_or(kDefaultTextChars))) return problem;
        }
        if (param.non_empty && text.empty()) return fmt::format("argument `{}` must not be empty", param.name);
        // The program refuses it too, but naming its own query or body member, not the argument.
        if (text.find('\0') != std::string::npos) return fmt::format("{} contains a disallowed character U+0000", param.name);
    }
    // Runs after the type check and the integer rewrite. A shape that names a "type" must name the
    // param's own, since a value has to satisfy both.
    if (auto problem = misshapen_member(param, value)) return problem;
    if (param.type == ParamType::String && !param.choices.empty()) {
        const auto& text = value.get_ref<const std::string&>();
        bool known = false;
        for (std::string_view choice : param.choices) known = known || text == choice;
        if (!known) {
            return fmt::format("argument `{}` must be one of: {}", param.name, fmt::join(param.choices, ", "));
        }
    }
    return std::nullopt;
}

}  // namespace

// Both input_schema() and check_arguments() start from this list, which is what keeps the added
// `project` argument advertised and accepted for the same tools. It works on a copy, so the tool's
// own params stay as declared.
std::vector<Param> effective_params(const ToolSpec& tool) {
    std::vector<Param> params = tool.params;
    if (tool.related) {
        Param project{kProjectArgument, ParamType::String, false, kProjectDescription};
        project.max_chars = kProjectIdChars;
        params.push_back(std::move(project));
    }
    return params;
}

nlohmann::json input_schema(const ToolSpec& tool) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const auto& param : effective_params(tool)) {
        nlohmann::json property = {{"type", type_name(param.type)}, {"description", param.description}};
        if (!param.choices.empty()) {
            property["enum"] = nlohmann::json::array();
            for (std::string_view choice : param.choices) property["enum"].push_back(choice);
        }
        if (param.minimum) property["minimum"] = *param.minimum;
        if (param.maximum) property["maximum"] = *param.maximum;
        // Mirrors check_value(): a string with choices gets no length bound, and the default is
        // the same one. Change the two together, or the schema promises something other than what
        // the check enforces.
        if (param.type == ParamType::String && param.choices.empty()) {
            property["maxLength"] = param.max_chars.value_or(kDefaultTextChars);
            if (param.non_empty) property["minLength"] = 1;
        }
        // The shape is merged over the property, so a keyword it shares with those set above, such
        // as "type" or "description", takes the shape's value. Bounds are named after the merge
        // because the nested strings exist only then.
        if (!param.shape.empty()) {
            // The shapes are constants of the tool table; one that does not parse is a build mistake
            // that the tool table's test catches.
            if (auto shape = util::json::parse(param.shape); shape && shape->is_object()) property.update(*shape);
            name_string_bounds(property);
        }
        properties[std::string(param.name)] = std::move(property);
        if (param.required) required.push_back(param.name);
    }
    nlohmann::json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Left out when empty, since older drafts of JSON Schema do not accept an empty "required".
    if (!required.empty()) schema["required"] = std::move(required);
    // Announces what check_arguments() does with a name the tool does not declare: it refuses the
    // call.
    schema["additionalProperties"] = false;
    return schema;
}

// Returns a new object holding the accepted arguments, or the first problem's text. Null stands
// for a call without arguments, which passes when the tool requires none; an array or a string is
// refused.
std::expected<nlohmann::json, std::string> check_arguments(const ToolSpec& tool, const nlohmann::json& arguments) {
    if (!arguments.is_null() && !arguments.is_object()) return std::unexpected(std::string("the arguments must be an object"));
    const std::vector<Param> params = effective_params(tool);
    nlohmann::json checked = nlohmann::json::object();
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            const Param* param = nullptr;
            for (const auto& candidate : params) {
                if (candidate.name == name) param = &candidate;
            }
            if (param == nullptr) {
                std::vector<std::string_view> names;
                for (const auto& candidate : params) names.push_back(candidate.name);
                // A tool without params gets its own wording, as the list of names would be empty.
                if (names.empty()) return std::unexpected(fmt::format("unknown argument `{}`: {} takes no arguments", name, tool.name));
                return std::unexpected(fmt::format("unknown argument `{}`: {} takes {}", name, tool.name, fmt::join(names, ", ")));
            }
            // The name was checked first, so an unknown argument is refused even when null. A
            // known one is treated as not sent, and if it is required the last loop reports it
            // missing.
            if (value.is_null()) continue;
            nlohmann::json copy = value;
            if (auto problem = check_value(*param, copy)) return std::unexpected(std::move(*problem));
            checked[name] = std::move(copy);
        }
    }
    // Comes after the values, so an unknown or ill-typed argument is reported ahead of a missing
    // one. It looks in `checked`, not in the caller's object, which is how a null is noticed.
    for (const auto& param : params) {
        if (param.required && !checked.contains(param.name)) {
            return std::unexpected(fmt::format("missing argument `{}`", param.name));
        }
    }
    return checked;
}

}  // namespace kestrune::mcp_server
