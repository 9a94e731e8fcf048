#include "api/records/justify_bodies.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::api::records {

namespace {

using Json = nlohmann::json;
template <typename T>
using Read = std::expected<T, std::string>;

constexpr std::array<std::string_view, 3> kAnswerWords = {"criterion", "reattribute", "not_mine"};

std::string type_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return fmt::format("an array of {} elements", value.size());
        case Json::value_t::object: return "an object";
        default: return "a number";
    }
}

std::string wrong_type(std::string_view where, const Json& value, std::string_view expected) {
    return fmt::format("invalid type for {}: {}, expected {}", where, type_of(value), expected);
}

Read<std::string> text_of(std::string_view name, const Json& value) {
    if (!value.is_string()) return std::unexpected(wrong_type(fmt::format("`{}`", name), value, "a string"));
    return value.get<std::string>();
}

Read<std::optional<std::string>> optional_text_of(std::string_view name, const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    auto text = text_of(name, value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

bool is_answer_word(std::string_view word) {
    for (std::string_view known : kAnswerWords) {
        if (word == known) return true;
    }
    return false;
}

std::string unknown_answer(std::string_view word) {
    return fmt::format("unknown answer `{}`, expected one of `criterion`, `reattribute`, `not_mine`", word);
}

// A word, or an object whose single member is the word set to null.
Read<std::string> answer_of(const Json& value) {
    if (value.is_string()) {
        const auto& word = value.get_ref<const std::string&>();
        if (!is_answer_word(word)) return std::unexpected(unknown_answer(word));
        return word;
    }
    if (value.is_object()) {
        if (value.size() != 1) {
            return std::unexpected(fmt::format("`answer` as an object must have exactly one member, found {}", value.size()));
        }
        const auto member = value.begin();
        if (!is_answer_word(member.key())) return std::unexpected(unknown_answer(member.key()));
        if (!member->is_null()) {
            return std::unexpected(wrong_type(fmt::format("`answer.{}`", member.key()), *member, "null"));
        }
        return member.key();
    }
    return std::unexpected(wrong_type("`answer`", value, "a string or an object"));
}

Read<JustifyFileBody> file_from_members(const Json* path, const Json* answer, const Json* criterion,
                                        const Json* task_id) {
    if (path == nullptr) return std::unexpected(std::string("missing field `path`"));
    if (answer == nullptr) return std::unexpected(std::string("missing field `answer`"));
    JustifyFileBody file;
    auto path_text = text_of("path", *path);
    if (!path_text) return std::unexpected(std::move(path_text.error()));
    file.path = std::move(*path_text);
    auto word = answer_of(*answer);
    if (!word) return std::unexpected(std::move(word.error()));
    file.answer = std::move(*word);
    if (criterion != nullptr) {
        auto text = optional_text_of("criterion", *criterion);
        if (!text) return std::unexpected(std::move(text.error()));
        file.criterion = std::move(*text);
    }
    if (task_id != nullptr) {
        auto text = optional_text_of("task_id", *task_id);
        if (!text) return std::unexpected(std::move(text.error()));
        file.task_id = std::move(*text);
    }
    return file;
}

Read<JustifyFileBody> file_of(const Json& value) {
    if (value.is_array()) {
        if (value.size() != 4) {
            return std::unexpected(wrong_type("a file", value, "[path, answer, criterion, task_id]"));
        }
        return file_from_members(&value[0], &value[1], &value[2], &value[3]);
    }
    if (!value.is_object()) return std::unexpected(wrong_type("a file", value, "an object or a 4-element array"));
    const Json* path = nullptr;
    const Json* answer = nullptr;
    const Json* criterion = nullptr;
    const Json* task_id = nullptr;
    for (const auto& [key, member] : value.items()) {
        if (key == "path") path = &member;
        else if (key == "answer") answer = &member;
        else if (key == "criterion") criterion = &member;
        else if (key == "task_id") task_id = &member;
        else {
            return std::unexpected(
                fmt::format("unknown field `{}` in a file, expected `path`, `answer`, `criterion` or `task_id`", key));
        }
    }
    return file_from_members(path, answer, criterion, task_id);
}

Read<JustifyBody> body_from_members(const Json* files, const Json* hint) {
    if (files == nullptr) return std::unexpected(std::string("missing field `files`"));
    if (!files->is_array()) return std::unexpected(wrong_type("`files`", *files, "an array"));
    JustifyBody body;
    for (const Json& entry : *files) {
        auto file = file_of(entry);
        if (!file) return std::unexpected(std::move(file.error()));
        body.files.push_back(std::move(*file));
    }
    if (hint != nullptr) {
        auto text = optional_text_of("agent_session_hint", *hint);
        if (!text) return std::unexpected(std::move(text.error()));
        body.agent_session_hint = std::move(*text);
    }
    return body;
}

}  // namespace

std::expected<JustifyBody, std::string> read_justify_body(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 2) return std::unexpected(wrong_type("the body", value, "[files, agent_session_hint]"));
        return body_from_members(&value[0], &value[1]);
    }
    if (!value.is_object()) return std::unexpected(wrong_type("the body", value, "an object or a 2-element array"));
    const Json* files = nullptr;
    const Json* hint = nullptr;
    for (const auto& [key, member] : value.items()) {
        if (key == "files") files = &member;
        else if (key == "agent_session_hint") hint = &member;
        else return std::unexpected(fmt::format("unknown field `{}`, expected `files` or `agent_session_hint`", key));
    }
    return body_from_members(files, hint);
}

}  // namespace kestrune::api::records
