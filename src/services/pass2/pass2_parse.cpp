/*
 * Turns one JSON answer into import items. The category picks a parser, which reads members
 * through the tolerant lookups below, builds a content object and stores it as compact text in a
 * Pass2Item. A required member that is missing or not a text ends the parse, so the items already
 * collected from that answer are dropped with it. Optional members fall back to fixed values, and
 * no state is shared between calls.
 */
#include "services/pass2/pass2_parse.hpp"

#include <fmt/format.h>

namespace kestrune::services::pass2 {

namespace {

using nlohmann::json;

constexpr double kDefaultConfidence = 0.5;

// The pointer refers into `object` and is good only while that object lives unchanged. Testing for
// an object first lets callers pass list elements of any JSON type: a bare string among the edges
// simply has no members. A member holding null is found, unlike an absent one.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Null, a number or any other non-text value counts as absent. An empty text counts as present, so
// a required member may be "".
std::optional<std::string> text_of(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A text such as "0.9" is not a number and gives the fallback. No range is applied: an answered 85
// comes back as 85.0, and commit_gap_items clamps it later.
double number_or(const json& object, const char* key, double fallback) {
    const json* value = member(object, key);
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

// Copied whatever its JSON type; an empty list only when absent.
json copy_or_empty_list(const json& object, const char* key) {
    const json* value = member(object, key);
    return value == nullptr ? json::array() : *value;
}

// Compact, keys in ascending byte order (the default object keeps them sorted).
std::string compact(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

std::unexpected<AppError> failure(const char* text) { return fail(AppError::other(text)); }

// Keeps the three classifications that are item categories of their own and folds the rest into
// "doc". The match is exact, so "readme" and "Spec" both give "doc".
std::string doc_category(std::string_view classification) {
    if (classification == "spec" || classification == "config" || classification == "architecture") {
        return std::string(classification);
    }
    return "doc";
}

}  // namespace

Result<std::vector<Pass2Item>> parse_spec_response(const json& answer, std::string_view module_name) {
    auto purpose = text_of(answer, "purpose");
    if (!purpose) return failure("spec response missing purpose");
    json content = json::object();
    content["dependencies"] = copy_or_empty_list(answer, "dependencies");
    content["module_name"] = std::string(module_name);
    content["public_api"] = copy_or_empty_list(answer, "public_api");
    content["purpose"] = std::move(*purpose);
    return std::vector<Pass2Item>{Pass2Item{"spec", std::string(module_name), fmt::format("Spec: {}", module_name),
                                            compact(content), number_or(answer, "confidence", kDefaultConfidence)}};
}

Result<std::vector<Pass2Item>> parse_doc_response(const json& answer, std::string_view file_path) {
    auto summary = text_of(answer, "summary");
    if (!summary) return failure("doc response missing summary");
    std::string classification = text_of(answer, "classification").value_or("doc");
    // Derived before the classification is moved into the content. The content keeps the answered
    // word while the item gets the folded one: "tutorial" is filed under "doc" and can still be
    // read in the content.
    std::string category = doc_category(classification);
    json content = json::object();
    content["classification"] = std::move(classification);
    content["key_points"] = copy_or_empty_list(answer, "key_points");
    content["summary"] = std::move(*summary);
    return std::vector<Pass2Item>{Pass2Item{std::move(category), std::string(file_path),
                                            fmt::format("Doc: {}", file_path), compact(content),
                                            number_or(answer, "confidence", kDefaultConfidence)}};
}

Result<std::vector<Pass2Item>> parse_edges_response(const json& answer) {
    const json* edges = member(answer, "edges");
    // An empty array passes and gives an empty list, which is a success.
    if (edges == nullptr || !edges->is_array()) return failure("missing edges array");
    std::vector<Pass2Item> items;
    items.reserve(edges->size());
    for (const auto& edge : *edges) {
        auto from = text_of(edge, "from");
        if (!from) return failure("edge missing from");
        auto to = text_of(edge, "to");
        if (!to) return failure("edge missing to");
        std::string kind = text_of(edge, "kind").value_or("unknown");
        json content = json::object();
        // Copied, not moved, because the path and title below need the same texts: from "a", to
        // "b" and no kind give the path "a -> b" and the title "Edge: a -> b (unknown)".
        content["from"] = *from;
        content["kind"] = kind;
        content["to"] = *to;
        items.push_back(Pass2Item{"relationship", fmt::format("{} -> {}", *from, *to),
                                  fmt::format("Edge: {} -> {} ({})", *from, *to, kind), compact(content),
                                  number_or(edge, "confidence", kDefaultConfidence)});
    }
    return items;
}

Result<std::vector<Pass2Item>> parse_components_response(const json& answer) {
    const json* components = member(answer, "components");
    if (components == nullptr || !components->is_array()) return failure("missing components array");
    std::vector<Pass2Item> items;
    for (const auto& component : *components) {
        auto name = text_of(component, "name");
        if (!name) return failure("component missing name");
        json content = json::object();
        content["name"] = *name;
        content["role"] = text_of(component, "role").value_or("unknown");
        items.push_back(Pass2Item{"architecture", *name, fmt::format("Component: {}", *name), compact(content),
                                  number_or(component, "confidence", kDefaultConfidence)});
    }
    // Unlike the components, the relationships may be absent or of another type and are then
    // passed over. Their items follow the component items under the same category.
    if (const json* relationships = member(answer, "relationships"); relationships && relationships->is_array()) {
        for (const auto& relationship : *relationships) {
            // A missing end becomes an empty text instead of a failure: with only from "a", the
            // path is "a -> ".
            const std::string from = text_of(relationship, "from").value_or("");
            const std::string to = text_of(relationship, "to").value_or("");
            json content = json::object();
            content["from"] = from;
            content["kind"] = text_of(relationship, "kind").value_or("unknown");
            content["to"] = to;
            items.push_back(Pass2Item{"architecture", fmt::format("{} -> {}", from, to),
                                      fmt::format("Relationship: {} -> {}", from, to), compact(content),
                                      kDefaultConfidence});
        }
    }
    return items;
}

Result<std::vector<Pass2Item>> parse_pass2_response(std::string_view category, const json& answer) {
    // Here the path or module name comes from the answer itself, with a fallback when it is
    // missing; calling the specific parser directly lets the caller supply it. An unknown category
    // is not refused but goes to the edges parser, which fails unless the answer has an edges
    // array.
    if (category == "doc") return parse_doc_response(answer, text_of(answer, "file_path").value_or(""));
    if (category == "spec") return parse_spec_response(answer, text_of(answer, "module_name").value_or("unknown"));
    if (category == "architecture") return parse_components_response(answer);
    return parse_edges_response(answer);
}

}  // namespace kestrune::services::pass2
