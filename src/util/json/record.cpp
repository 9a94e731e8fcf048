#include "util/json/record.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"

namespace kestrune::util::json {

namespace {

std::string with_path(const std::string& path, std::string_view text) {
    if (path.empty()) return std::string(text);
    return fmt::format("{}: {}", path, text);
}

std::string describe_number(const Number& n) {
    switch (n.form) {
        case Number::Form::Unsigned: return fmt::format("integer `{}`", n.u);
        case Number::Form::Signed: return fmt::format("integer `{}`", n.i);
        case Number::Form::Double: return fmt::format("floating point `{}`", format_double(n.d));
    }
    return "number";
}

// How a kept value is named in "invalid type" messages, as `invalid_type` names one being read.
std::string describe_kept(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned:
            return describe_number(Number{Number::Form::Unsigned, value.get<std::uint64_t>(), 0, 0.0});
        case nlohmann::json::value_t::number_integer:
            return describe_number(Number{Number::Form::Signed, 0, value.get<std::int64_t>(), 0.0});
        case nlohmann::json::value_t::number_float:
            return describe_number(Number{Number::Form::Double, 0, 0, value.get<double>()});
        case nlohmann::json::value_t::string: {
            std::string found = "string ";
            append_quoted(found, value.get_ref<const std::string&>());
            return found;
        }
        case nlohmann::json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::unexpected<AppError> kept_invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fail(AppError::invalid(fmt::format("invalid type: {}, expected {}", describe_kept(value), expected)));
}

ReadFailure shape_after_key(Parser& parser, const std::string& path, std::string_view message) {
    return ReadFailure{ReadFailure::Kind::Shape, with_path(path, parser.error_after_key(message).message), path,
                       std::string(message)};
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

template <typename T>
std::unexpected<ReadFailure> syntax(const std::string& path, const std::expected<T, JsonError>& failed) {
    return std::unexpected(syntax_failure(path, failed.error()));
}

}  // namespace

std::string member_path(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return fmt::format("{}.{}", path, key);
}

std::string element_path(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

std::string expected_names(const std::vector<std::string_view>& names) {
    switch (names.size()) {
        case 0: return "there are no fields";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i > 0) out += ", ";
                out += fmt::format("`{}`", names[i]);
            }
            return out;
        }
    }
}

std::string_view without_position(std::string_view text) {
    constexpr std::string_view kLine = " at line ";
    constexpr std::string_view kColumn = " column ";
    const auto at = text.rfind(kLine);
    if (at == std::string_view::npos) return text;
    const std::string_view rest = text.substr(at + kLine.size());
    const auto column = rest.find(kColumn);
    if (column == std::string_view::npos) return text;
    if (!all_digits(rest.substr(0, column)) || !all_digits(rest.substr(column + kColumn.size()))) return text;
    return text.substr(0, at);
}

std::string without_path(const ReadFailure& failure) {
    if (failure.path.empty()) return failure.message;
    const std::string prefix = failure.path + ": ";
    if (failure.message.starts_with(prefix)) return failure.message.substr(prefix.size());
    return failure.message;
}

ReadFailure syntax_failure(const std::string& path, const JsonError& error) {
    return ReadFailure{ReadFailure::Kind::Syntax, with_path(path, error.message), path,
                       std::string(without_position(error.message))};
}

ReadFailure shape_failure(const Parser& parser, const std::string& path, std::string_view message) {
    return ReadFailure{ReadFailure::Kind::Shape, with_path(path, parser.error_consumed(message).message), path,
                       std::string(message)};
}

ReadFailure shape_failure_after_key(Parser& parser, const std::string& path, std::string_view message) {
    return shape_after_key(parser, path, message);
}

ReadFailure invalid_type(Parser& parser, const std::string& path, std::string_view expected) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax_failure(path, kind.error());
    std::string found;
    switch (*kind) {
        case ValueKind::Null: {
            if (auto r = parser.read_null(); !r) return syntax_failure(path, r.error());
            found = "null";
            break;
        }
        case ValueKind::Boolean: {
            auto b = parser.read_bool();
            if (!b) return syntax_failure(path, b.error());
            found = *b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case ValueKind::Number: {
            auto n = parser.read_number();
            if (!n) return syntax_failure(path, n.error());
            found = describe_number(*n);
            break;
        }
        case ValueKind::String: {
            auto s = parser.read_string();
            if (!s) return syntax_failure(path, s.error());
            found = "string ";
            append_quoted(found, *s);
            break;
        }
        // Containers are described without being read, as the failure stops reading anyway.
        case ValueKind::Array: found = "sequence"; break;
        case ValueKind::Object: found = "map"; break;
    }
    return shape_failure(parser, path, fmt::format("invalid type: {}, expected {}", found, expected));
}

RecordRead<std::string> read_text(Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::String) return std::unexpected(invalid_type(parser, path, "a string"));
    auto s = parser.read_string();
    if (!s) return syntax(path, s);
    return std::move(*s);
}

RecordRead<bool> read_boolean(Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Boolean) return std::unexpected(invalid_type(parser, path, "a boolean"));
    auto b = parser.read_bool();
    if (!b) return syntax(path, b);
    return *b;
}

namespace {

RecordRead<Number> read_integer_number(Parser& parser, const std::string& path, std::string_view width) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Number) return std::unexpected(invalid_type(parser, path, width));
    auto n = parser.read_number();
    if (!n) return syntax(path, n);
    if (n->form == Number::Form::Double) {
        return std::unexpected(
            shape_failure(parser, path, fmt::format("invalid type: {}, expected {}", describe_number(*n), width)));
    }
    return *n;
}

ReadFailure invalid_integer_value(const Parser& parser, const std::string& path, const Number& n,
                                  std::string_view width) {
    return shape_failure(parser, path, fmt::format("invalid value: {}, expected {}", describe_number(n), width));
}

}  // namespace

RecordRead<std::uint64_t> read_unsigned(Parser& parser, const std::string& path, std::uint64_t max,
                                        std::string_view width) {
    auto n = read_integer_number(parser, path, width);
    if (!n) return std::unexpected(n.error());
    if (n->form != Number::Form::Unsigned || n->u > max) {
        return std::unexpected(invalid_integer_value(parser, path, *n, width));
    }
    return n->u;
}

RecordRead<std::int64_t> read_signed(Parser& parser, const std::string& path, std::int64_t min, std::int64_t max,
                                     std::string_view width) {
    auto n = read_integer_number(parser, path, width);
    if (!n) return std::unexpected(n.error());
    if (n->form == Number::Form::Unsigned) {
        if (n->u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_integer_value(parser, path, *n, width));
        return static_cast<std::int64_t>(n->u);
    }
    if (n->i < min || n->i > max) return std::unexpected(invalid_integer_value(parser, path, *n, width));
    return n->i;
}

RecordRead<double> read_double(Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Number) return std::unexpected(invalid_type(parser, path, "f64"));
    auto n = parser.read_number();
    if (!n) return syntax(path, n);
    switch (n->form) {
        case Number::Form::Unsigned: return static_cast<double>(n->u);
        case Number::Form::Signed: return static_cast<double>(n->i);
        case Number::Form::Double: return n->d;
    }
    return n->d;
}

RecordRead<std::uint32_t> read_u32(Parser& parser, const std::string& path) {
    auto n = read_unsigned(parser, path, UINT32_MAX, "u32");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(*n);
}

RecordRead<std::int64_t> read_i64(Parser& parser, const std::string& path) { return read_signed(parser, path); }

RecordRead<std::vector<std::string>> read_text_list(Parser& parser, const std::string& path) {
    return read_list<std::string>(parser, path, read_text);
}

Result<double> kept_double(const nlohmann::json& value) {
    if (!value.is_number()) return kept_invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> kept_boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) return kept_invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> kept_text(const nlohmann::json& value) {
    if (!value.is_string()) return kept_invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::uint64_t> kept_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
        return fail(AppError::invalid(fmt::format("invalid value: integer `{}`, expected u64", signed_value)));
    }
    return kept_invalid_type(value, "u64");
}

bool kept_is_null(const nlohmann::json& value) { return value.is_null(); }

Result<void> read_kept_record(const KeptMembers& kept, const std::vector<GatheredRule>& rules) {
    std::vector<bool> seen(rules.size(), false);
    for (const auto& [name, value] : kept) {
        std::size_t index = 0;
        while (index < rules.size() && rules[index].name != name) ++index;
        if (index == rules.size()) continue;
        if (seen[index]) return fail(AppError::invalid(fmt::format("duplicate field `{}`", name)));
        seen[index] = true;
        if (auto read = rules[index].read(value); !read) return read;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!seen[i]) return fail(AppError::invalid(fmt::format("missing field `{}`", rules[i].name)));
    }
    return {};
}

RecordRead<std::size_t> read_variant_name(Parser& parser, const std::string& path,
                                          const std::vector<std::string_view>& names) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::String) return std::unexpected(invalid_type(parser, path, "variant identifier"));
    auto name = parser.read_string();
    if (!name) return syntax(path, name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return i;
    }
    return std::unexpected(
        shape_failure(parser, path, fmt::format("unknown variant `{}`, expected {}", *name, expected_names(names))));
}

RecordRead<std::size_t> read_unit_variant(Parser& parser, const std::string& path,
                                          const std::vector<std::string_view>& names) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind == ValueKind::String) return read_variant_name(parser, path, names);
    if (*kind != ValueKind::Object) return std::unexpected(syntax_failure(path, parser.error_next("expected value")));

    // {"name":null}: the name is read like a member key, the value must be null, the object must close.
    if (auto r = parser.begin_object(); !r) return syntax(path, r);
    auto key = parser.next_key();
    if (!key) return syntax(path, key);
    if (!*key) return std::unexpected(syntax_failure(path, parser.error_consumed("expected value")));
    std::size_t index = 0;
    while (index < names.size() && names[index] != **key) ++index;
    if (index == names.size()) {
        return std::unexpected(
            shape_failure(parser, path, fmt::format("unknown variant `{}`, expected {}", **key, expected_names(names))));
    }
    if (auto r = parser.member_colon(); !r) return syntax(path, r);
    auto is_null = read_null_if_present(parser, path);
    if (!is_null) return std::unexpected(is_null.error());
    if (!*is_null) return std::unexpected(invalid_type(parser, path, "unit"));
    // A second member is refused where the first value ended, white space included.
    (void)parser.peek_kind();
    const JsonError second_member = parser.error_consumed("expected value");
    auto closing = parser.next_key();
    if (!closing) return syntax(path, closing);
    if (*closing) return std::unexpected(syntax_failure(path, second_member));
    return index;
}

RecordRead<nlohmann::json> read_free_form(Parser& parser, const std::string& path) {
    auto tree = parser.read_free_form();
    if (!tree) return syntax(path, tree);
    return std::move(*tree);
}

RecordRead<bool> read_null_if_present(Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Null) return false;
    if (auto r = parser.read_null(); !r) return syntax(path, r);
    return true;
}

namespace detail {

RecordRead<bool> begin_list(Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Array) return std::unexpected(invalid_type(parser, path, "a sequence"));
    if (auto r = parser.begin_array(); !r) return syntax(path, r);
    return true;
}

RecordRead<bool> next_list_element(Parser& parser, const std::string& path) {
    auto more = parser.next_element();
    if (!more) return syntax(path, more);
    return *more;
}

}  // namespace detail

namespace {

// Takes the value of a member no rule names (the parser is at the value), with its path.
using RestMember = std::function<RecordRead<void>(Parser&, const std::string& name, const std::string& path)>;

RecordRead<void> read_object_form(Parser& parser, const std::string& path, const std::vector<MemberRule>& rules,
                                  UnknownMembers unknown, const RestMember* rest = nullptr) {
    if (auto r = parser.begin_object(); !r) return syntax(path, r);
    std::vector<bool> seen(rules.size(), false);
    while (true) {
        auto key = parser.next_key();
        if (!key) return syntax(path, key);
        if (!*key) break;
        const std::string& name = **key;
        std::size_t index = 0;
        while (index < rules.size() && rules[index].name != name) ++index;
        if (index == rules.size()) {
            const std::string unknown_path = member_path(path, name);
            if (unknown == UnknownMembers::Refuse) {
                std::vector<std::string_view> names;
                for (const auto& rule : rules) names.push_back(rule.name);
                return std::unexpected(shape_after_key(
                    parser, unknown_path, fmt::format("unknown field `{}`, expected {}", name, expected_names(names))));
            }
            if (auto r = parser.member_colon(); !r) return syntax(unknown_path, r);
            if (rest) {
                if (auto r = (*rest)(parser, name, unknown_path); !r) return r;
            } else if (auto r = parser.skip_value(); !r) {
                return syntax(unknown_path, r);
            }
            continue;
        }
        if (seen[index]) return std::unexpected(shape_after_key(parser, path, fmt::format("duplicate field `{}`", name)));
        seen[index] = true;
        const std::string value_path = member_path(path, name);
        if (auto r = parser.member_colon(); !r) return syntax(value_path, r);
        if (auto r = rules[index].read(parser, value_path); !r) return r;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!seen[i] && rules[i].presence == Presence::Required) {
            return std::unexpected(shape_failure(parser, path, fmt::format("missing field `{}`", rules[i].name)));
        }
    }
    return {};
}

// Skips the elements after the rules' ones and refuses them all, counted.
RecordRead<void> refuse_extra_elements(Parser& parser, const std::string& path, std::size_t taken) {
    std::size_t total = taken;
    for (;;) {
        if (auto r = parser.skip_value(); !r) return syntax(path, r);
        ++total;
        auto more = parser.next_element();
        if (!more) return syntax(path, more);
        if (!*more) break;
    }
    return std::unexpected(
        shape_failure(parser, path, fmt::format("invalid length {}, expected fewer elements in array", total)));
}

RecordRead<void> read_array_form(Parser& parser, const std::string& path, std::string_view record_name,
                                 const std::vector<MemberRule>& rules, ExtraElements extra, ShortLength short_length) {
    if (auto r = parser.begin_array(); !r) return syntax(path, r);
    bool ended = false;
    std::size_t present = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!ended) {
            auto more = parser.next_element();
            if (!more) return syntax(path, more);
            ended = !*more;
            if (!ended) present = i + 1;
        }
        if (ended) {
            if (rules[i].presence == Presence::Defaulted) continue;
            const std::size_t length = short_length == ShortLength::ValuesPresent ? present : i;
            return std::unexpected(shape_failure(
                parser, path,
                fmt::format("invalid length {}, expected struct {} with {} element{}", length, record_name,
                            rules.size(), rules.size() == 1 ? "" : "s")));
        }
        if (auto r = rules[i].read(parser, element_path(path, i)); !r) return r;
    }
    if (!ended && extra == ExtraElements::InvalidLength) {
        auto more = parser.next_element();
        if (!more) return syntax(path, more);
        if (*more) return refuse_extra_elements(parser, path, rules.size());
        return {};
    }
    if (!ended) {
        if (auto r = parser.close_array(); !r) return syntax(path, r);
    }
    return {};
}

}  // namespace

RecordRead<void> read_record(Parser& parser, const std::string& path, std::string_view record_name,
                             const std::vector<MemberRule>& rules, UnknownMembers unknown, ExtraElements extra,
                             ShortLength short_length) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind == ValueKind::Object) return read_object_form(parser, path, rules, unknown);
    if (*kind == ValueKind::Array) return read_array_form(parser, path, record_name, rules, extra, short_length);
    return std::unexpected(invalid_type(parser, path, fmt::format("struct {}", record_name)));
}

RecordRead<void> read_record_gathering(Parser& parser, const std::string& path, std::string_view record_name,
                                       const std::vector<MemberRule>& rules,
                                       const std::vector<GatheredRule>& gathered) {
    auto kind = parser.peek_kind();
    if (!kind) return syntax(path, kind);
    if (*kind != ValueKind::Object) return std::unexpected(invalid_type(parser, path, fmt::format("struct {}", record_name)));

    // Every remaining value is read whole so that its nesting counts, but only gathered ones are kept.
    std::vector<std::pair<std::size_t, nlohmann::json>> kept;
    const RestMember keep = [&](Parser& p, const std::string& name, const std::string& at) -> RecordRead<void> {
        auto value = read_free_form(p, at);
        if (!value) return std::unexpected(value.error());
        for (std::size_t i = 0; i < gathered.size(); ++i) {
            if (gathered[i].name == name) {
                kept.emplace_back(i, std::move(*value));
                break;
            }
        }
        return {};
    };
    if (auto r = read_object_form(parser, path, rules, UnknownMembers::Ignore, &keep); !r) return r;

    std::vector<bool> seen(gathered.size(), false);
    for (const auto& [index, value] : kept) {
        if (seen[index]) {
            return std::unexpected(shape_failure(parser, path, fmt::format("duplicate field `{}`", gathered[index].name)));
        }
        seen[index] = true;
        if (auto r = gathered[index].read(value); !r) return std::unexpected(shape_failure(parser, path, r.error().payload_text()));
    }
    return {};
}

RecordRead<void> read_record_text(std::string_view text, std::string_view record_name,
                                  const std::vector<MemberRule>& rules, UnknownMembers unknown, ReadOptions options) {
    Parser parser(text, options);
    if (auto r = read_record(parser, "", record_name, rules, unknown); !r) return r;
    if (auto end = parser.finish(); !end) return syntax("", end);
    return {};
}

}  // namespace kestrune::util::json
