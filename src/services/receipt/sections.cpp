/*
 * Writes a receipt's sections as JSON and reads them back straight from a token parser, without
 * building a document tree. serialize_sections and parse_sections must agree on member names and
 * shapes: the writer leaves out empty labels, empty grades and a false hub, and the reader accepts
 * their absence. The readers take the JSON path of their value so that a failure can say where it
 * happened, and the first failure ends the whole read.
 */
#include "services/receipt/sections.hpp"

#include <functional>

#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace json = util::json;

namespace {

constexpr std::string_view kTupleOfTwo = "a tuple of size 2";

// A null gives an empty optional, while an empty string stays a text. When no null is present the
// parser has not moved past the value, so read_text still sees it.
json::RecordRead<std::optional<std::string>> read_text_or_null(json::Parser& parser, const std::string& path) {
    auto is_null = json::read_null_if_present(parser, path);
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<std::string>{};
    auto text = json::read_text(parser, path);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

// One element of `other`: exactly [path, ticket-or-null].
json::RecordRead<OtherEntry> read_other_entry(json::Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(json::syntax_failure(path, kind.error()));
    // Checking the kind first reports a number or text here as a wrong type; begin_array's own
    // failure is reported as a syntax error.
    if (*kind != json::ValueKind::Array) return std::unexpected(json::invalid_type(parser, path, kTupleOfTwo));
    if (auto begun = parser.begin_array(); !begun) return std::unexpected(json::syntax_failure(path, begun.error()));
    OtherEntry entry;
    for (std::size_t index = 0; index < 2; ++index) {
        auto more = parser.next_element();
        if (!more) return std::unexpected(json::syntax_failure(path, more.error()));
        // The array ended early: [] fails with length 0 and ["a.cpp"] with length 1.
        if (!*more) {
            return std::unexpected(
                json::shape_failure(parser, path, "invalid length " + std::to_string(index) + ", expected a tuple of size 2"));
        }
        const std::string at = json::element_path(path, index);
        if (index == 0) {
            auto text = json::read_text(parser, at);
            if (!text) return std::unexpected(text.error());
            entry.path = std::move(*text);
        } else {
            auto ticket = read_text_or_null(parser, at);
            if (!ticket) return std::unexpected(ticket.error());
            entry.ticket = std::move(*ticket);
        }
    }
    // The loop stops after two elements without reaching the end of the array, so it is closed
    // here before the next entry is read.
    if (auto closed = parser.close_array(); !closed) return std::unexpected(json::syntax_failure(path, closed.error()));
    return entry;
}

json::RecordRead<Grade> read_grade(json::Parser& parser, const std::string& path) {
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(json::syntax_failure(path, kind.error()));
    if (*kind != json::ValueKind::Object && *kind != json::ValueKind::Array) {
        return std::unexpected(json::invalid_type(parser, path, "struct Grade"));
    }
    Grade grade;
    // The rules write into the local `grade`, so it must exist before them and outlive the read.
    // "grade" must be present; an absent "hub" is accepted.
    const std::vector<json::MemberRule> rules{
        json::bind_member("grade", json::Presence::Required, grade.grade, json::read_text),
        json::bind_member("hub", json::Presence::Defaulted, grade.hub, json::read_boolean),
    };
    if (auto read = json::read_record(parser, path, "Grade", rules); !read) return std::unexpected(read.error());
    return grade;
}

// An object whose values `value` reads, into an ordered map; a repeated key keeps its last value.
template <typename T>
json::RecordRead<std::map<std::string, T>> read_map(
    json::Parser& parser, const std::string& path,
    const std::function<json::RecordRead<T>(json::Parser&, const std::string&)>& value) {
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(json::syntax_failure(path, kind.error()));
    if (*kind != json::ValueKind::Object) return std::unexpected(json::invalid_type(parser, path, "a map"));
    if (auto begun = parser.begin_object(); !begun) return std::unexpected(json::syntax_failure(path, begun.error()));
    std::map<std::string, T> out;
    while (true) {
        auto key = parser.next_key();
        if (!key) return std::unexpected(json::syntax_failure(path, key.error()));
        // No further key means the object has ended, so {} gives an empty map and nothing is left
        // to close.
        if (!*key) return out;
        const std::string at = json::member_path(path, **key);
        // The colon is a step of its own between key and value; `value` expects to start at the
        // value itself.
        if (auto colon = parser.member_colon(); !colon) return std::unexpected(json::syntax_failure(at, colon.error()));
        auto item = value(parser, at);
        if (!item) return std::unexpected(item.error());
        out.insert_or_assign(std::move(**key), std::move(*item));
    }
}

}  // namespace

std::expected<std::vector<OtherEntry>, json::ReadFailure> parse_other_section(json::Parser& parser,
                                                                              const std::string& path) {
    return json::read_list<OtherEntry>(parser, path, read_other_entry);
}

std::expected<std::map<std::string, Grade>, json::ReadFailure> parse_grades(json::Parser& parser,
                                                                            const std::string& path) {
    // The value type is named because it cannot be deduced from a plain function through
    // std::function.
    return read_map<Grade>(parser, path, read_grade);
}

// With one file of the ticket, a count of 2 and one file without a ticket, the text has the shape
// {"this_ticket":["a.cpp"],"vcs_count":2,"other":[["b.cpp",null]],"unverified":[]}. These four
// members are written even when empty.
std::string serialize_sections(const Sections& sections) {
    json::Writer out;
    out.begin_object();
    out.key("this_ticket").begin_array();
    for (const auto& path : sections.this_ticket) out.value(path);
    out.end_array();
    out.member("vcs_count", sections.vcs_count);
    out.key("other").begin_array();
    for (const auto& entry : sections.other) {
        out.begin_array().value(entry.path);
        // A missing ticket is written as null, not left out, because read_other_entry insists on
        // two elements.
        if (entry.ticket) {
            out.value(*entry.ticket);
        } else {
            out.null();
        }
        out.end_array();
    }
    out.end_array();
    out.key("unverified").begin_array();
    for (const auto& path : sections.unverified) out.value(path);
    out.end_array();
    if (!sections.labels.empty()) {
        out.key("labels").begin_object();
        for (const auto& [path, label] : sections.labels) out.member(path, label);
        out.end_object();
    }
    if (!sections.grades.empty()) {
        out.key("grades").begin_object();
        for (const auto& [path, grade] : sections.grades) {
            out.key(path).begin_object().member("grade", grade.grade);
            if (grade.hub) out.member("hub", true);
            out.end_object();
        }
        out.end_object();
    }
    out.end_object();
    return out.take();
}

Result<Sections> parse_sections(std::string_view text) {
    Sections sections;
    // Fixes the value reader, since a member's reader gets only the parser and the path.
    const auto labels = [](json::Parser& parser, const std::string& path) {
        return read_map<std::string>(parser, path, json::read_text);
    };
    // All six members may be absent, so {} is valid input. The rules write straight into
    // `sections`, which is returned only if the whole text was read.
    const std::vector<json::MemberRule> rules{
        json::bind_member("this_ticket", json::Presence::Defaulted, sections.this_ticket, json::read_text_list),
        json::bind_member("vcs_count", json::Presence::Defaulted, sections.vcs_count,
                          [](json::Parser& parser, const std::string& path) { return json::read_unsigned(parser, path); }),
        json::bind_member("other", json::Presence::Defaulted, sections.other, parse_other_section),
        json::bind_member("unverified", json::Presence::Defaulted, sections.unverified, json::read_text_list),
        json::bind_member("labels", json::Presence::Defaulted, sections.labels, labels),
        json::bind_member("grades", json::Presence::Defaulted, sections.grades, parse_grades),
    };
    json::Parser parser(text);
    auto read = json::read_record(parser, "", "Sections", rules, json::UnknownMembers::Ignore,
                                  json::ExtraElements::InvalidLength);
    if (!read) return fail(read.error().to_json_error());
    // read_record ends with the record, so this is the step that refuses text after it, as in "{}
    // x".
    if (auto end = parser.finish(); !end) return fail(end.error());
    return sections;
}

}  // namespace kestrune::services::receipt
