// The JSON library's parser and serializer for the two tree types, compiled once
// (tree_instances.cpp) instead of in every unit that parses or dumps a tree: the library leaves
// them to each caller, and without inlining every such unit emitted its own copy (2.7 MB of code
// across the test build's units; 0.8 MB once the test units saw these declarations). Part of the
// test units' precompiled header, so every test unit sees the declarations; a unit that includes
// only the JSON library still makes its own copy, which is correct, only slower to compile.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrune::util::json::instances {
// The inputs the tree's parse() is given: a std::string or string_view, a char pointer, a stream.
using TextInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using CharsInput = nlohmann::detail::iterator_input_adapter<const char*>;
using StreamInput = nlohmann::detail::input_stream_adapter;
}  // namespace kestrune::util::json::instances

// Every instance, as `instance(<class>)` (an explicit instantiation names the class by its template,
// so each is spelled out); tree_instances.cpp defines the same list.
#define KESTRUNE_JSON_TREE_INSTANCES(instance) \
    instance(nlohmann::detail::serializer<nlohmann::json>) \
    instance(nlohmann::detail::serializer<nlohmann::ordered_json>) \
    instance(nlohmann::detail::json_sax_dom_parser<nlohmann::json>) \
    instance(nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>) \
    instance(nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>) \
    instance(nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>) \
    instance(nlohmann::detail::lexer<nlohmann::json, kestrune::util::json::instances::TextInput>) \
    instance(nlohmann::detail::lexer<nlohmann::json, kestrune::util::json::instances::CharsInput>) \
    instance(nlohmann::detail::lexer<nlohmann::json, kestrune::util::json::instances::StreamInput>) \
    instance(nlohmann::detail::lexer<nlohmann::ordered_json, kestrune::util::json::instances::TextInput>) \
    instance(nlohmann::detail::lexer<nlohmann::ordered_json, kestrune::util::json::instances::CharsInput>) \
    instance(nlohmann::detail::parser<nlohmann::json, kestrune::util::json::instances::TextInput>) \
    instance(nlohmann::detail::parser<nlohmann::json, kestrune::util::json::instances::CharsInput>) \
    instance(nlohmann::detail::parser<nlohmann::json, kestrune::util::json::instances::StreamInput>) \
    instance(nlohmann::detail::parser<nlohmann::ordered_json, kestrune::util::json::instances::TextInput>) \
    instance(nlohmann::detail::parser<nlohmann::ordered_json, kestrune::util::json::instances::CharsInput>)

#define KESTRUNE_JSON_TREE_DECLARE(...) extern template class __VA_ARGS__;
KESTRUNE_JSON_TREE_INSTANCES(KESTRUNE_JSON_TREE_DECLARE)
