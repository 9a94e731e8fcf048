/*
 * Reads three stored JSON texts back into drift records. Each public function goes through
 * read_column, which sets up a parser, runs one reader on it and then demands the end of the text.
 * The readers share that parser: each takes one value from where it stands and hands down a path
 * that names the place. Most records are filled through rules that bind a member name to a field
 * of a local record, which is returned only when the whole read succeeded. Evidence is first
 * gathered as plain JSON and converted once its tag is known.
 */
#include "services/drift/drift_record_read.hpp"

#include <functional>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/record.hpp"

namespace kestrune::services::drift {

namespace json = util::json;

namespace {

// Declared orders: the index is the enumeration's value, and messages list the names in it.
const std::vector<std::string_view> kKindNames{"tech_stack", "constraint", "scope", "phase_boundary", "decision"};
const std::vector<std::string_view> kSeverityNames{"high", "medium", "low"};
// The position of a tag selects the case in variant_members and the text in kEvidenceVariants, so
// all three must keep one order.
const std::vector<std::string_view> kEvidenceTags{"file_line", "file", "dependency_version", "spec_field"};
// What an array form with too few values is told it should have been.
constexpr std::string_view kEvidenceVariants[] = {
    "struct variant Evidence::FileLine with 2 elements",
    "struct variant Evidence::File with 1 element",
    "struct variant Evidence::DependencyVersion with 3 elements",
    "struct variant Evidence::SpecField with 3 elements",
};

// The position in kKindNames is cast straight to the enumeration: "scope" stands at 2 and becomes
// DriftKind::Scope. Reordering either side alone would turn stored kinds into other ones without
// any error.
json::RecordRead<DriftKind> read_kind(json::Parser& parser, const std::string& path) {
    auto index = json::read_unit_variant(parser, path, kKindNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<DriftKind>(*index);
}

json::RecordRead<DriftSeverity> read_severity(json::Parser& parser, const std::string& path) {
    auto index = json::read_unit_variant(parser, path, kSeverityNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<DriftSeverity>(*index);
}

json::RecordRead<std::uint64_t> read_u64(json::Parser& parser, const std::string& path) {
    return json::read_unsigned(parser, path);
}

// ---- Evidence ----
//
// The tag may stand anywhere in the object, so the other members are kept until it is known and
// then read as the variant's members. Their failures arise after the evidence value was read
// whole; they are placed where the enclosing list stops reading (past the next `,` or `]`).

struct Deferred {
    // Only the message. read_evidence adds the position once the parser has moved on, whereas a
    // ReadFailure already carries its own.
    std::string reason;
};
using EvidenceRead = std::expected<DriftEvidence, std::variant<json::ReadFailure, Deferred>>;

// The rule keeps a reference to `target`, which must outlive it. `target` is assigned only after
// the value has proved to be text.
json::GatheredRule text_member(std::string_view name, std::string& target) {
    return {name, [&target](const nlohmann::json& value) -> Result<void> {
                auto text = json::kept_text(value);
                if (!text) return fail(std::move(text.error()));
                target = std::move(*text);
                return {};
            }};
}

json::GatheredRule line_member(std::uint64_t& target) {
    return {"line", [&target](const nlohmann::json& value) -> Result<void> {
                auto line = json::kept_unsigned(value);
                if (!line) return fail(std::move(line.error()));
                target = *line;
                return {};
            }};
}

// The members of the variant `tag` in declared order, bound to `evidence` (made that variant).
std::vector<json::GatheredRule> variant_members(std::size_t tag, DriftEvidence& evidence) {
    // emplace gives a reference into `evidence`, and the rules write through it. They are valid
    // only while `evidence` stays in place and keeps this alternative, so the callers run them
    // before returning it.
    switch (tag) {
        case 0: {
            auto& e = evidence.emplace<FileLineEvidence>();
            return {text_member("path", e.path), line_member(e.line)};
        }
        case 1: {
            auto& e = evidence.emplace<FileEvidence>();
            return {text_member("path", e.path)};
        }
        case 2: {
            auto& e = evidence.emplace<DependencyVersionEvidence>();
            return {text_member("name", e.name), text_member("expected", e.expected), text_member("found", e.found)};
        }
        // Takes tag 3, the last in kEvidenceTags. A further tag would land here too until it got a
        // case of its own.
        default: {
            auto& e = evidence.emplace<SpecFieldEvidence>();
            return {text_member("field", e.field), text_member("expected", e.expected), text_member("found", e.found)};
        }
    }
}

EvidenceRead syntax_error(const std::string& path, const json::JsonError& error) {
    return std::unexpected(json::syntax_failure(path, error));
}

// Reads the object form in two passes: the loop takes in all members and picks out the tag, then
// the variant's rules run over the members that were kept. A syntax error ends it at once, while a
// member of the wrong type shows up only in the second pass.
EvidenceRead read_evidence_object(json::Parser& parser, const std::string& path) {
    if (auto begun = parser.begin_object(); !begun) return syntax_error(path, begun.error());
    std::optional<std::size_t> tag;
    json::KeptMembers kept;
    while (true) {
        auto key = parser.next_key();
        if (!key) return syntax_error(path, key.error());
        // No key means that the closing brace has been reached.
        if (!*key) break;
        const std::string at = json::member_path(path, **key);
        // Tested before the colon is read, which places the failure right after the second key.
        // Other repeated members are not looked for here; they are all kept and passed on to
        // read_kept_record.
        if (**key == "type" && tag) return std::unexpected(json::shape_failure_after_key(parser, path, "duplicate field `type`"));
        if (auto colon = parser.member_colon(); !colon) return syntax_error(at, colon.error());
        if (**key == "type") {
            auto read = json::read_variant_name(parser, at, kEvidenceTags);
            if (!read) return std::unexpected(read.error());
            tag = *read;
            // The tag is not added to `kept`, so the variant's rules never meet a `type` member.
            continue;
        }
        // Takes a value of any JSON type, because what the member should hold is unknown until the
        // tag is.
        auto value = json::read_free_form(parser, at);
        if (!value) return std::unexpected(value.error());
        kept.emplace_back(std::move(**key), std::move(*value));
    }
    // Comes before the members are checked, so `{"path":1}` is reported for its missing tag and
    // not for the number.
    if (!tag) return std::unexpected(json::shape_failure(parser, path, "missing field `type`"));
    DriftEvidence evidence;
    const auto members = variant_members(*tag, evidence);
    if (auto read = json::read_kept_record(kept, members); !read) return std::unexpected(Deferred{read.error().payload_text()});
    return evidence;
}

// [tag, member values in declared order].
EvidenceRead read_evidence_array(json::Parser& parser, const std::string& path) {
    if (auto begun = parser.begin_array(); !begun) return syntax_error(path, begun.error());
    auto more = parser.next_element();
    if (!more) return syntax_error(path, more.error());
    if (!*more) return std::unexpected(json::shape_failure(parser, path, "missing field `type`"));
    auto tag = json::read_variant_name(parser, json::element_path(path, 0), kEvidenceTags);
    if (!tag) return std::unexpected(tag.error());
    std::vector<nlohmann::json> values;
    while (true) {
        more = parser.next_element();
        if (!more) return syntax_error(path, more.error());
        if (!*more) break;
        // Element 0 was the tag, so the first value is element 1 in the path.
        auto value = json::read_free_form(parser, json::element_path(path, values.size() + 1));
        if (!value) return std::unexpected(value.error());
        values.push_back(std::move(*value));
    }
    DriftEvidence evidence;
    const auto members = variant_members(*tag, evidence);
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Members are converted in order and the gap is noticed on reaching it.
        // `["file_line","a.cpp"]` reads the path and then fails at i = 1 with "invalid length 1,
        // expected struct variant Evidence::FileLine with 2 elements"; a bad path would have been
        // reported first.
        if (i >= values.size()) {
            return std::unexpected(Deferred{fmt::format("invalid length {}, expected {}", i, kEvidenceVariants[*tag])});
        }
        if (auto read = members[i].read(values[i]); !read) return std::unexpected(Deferred{read.error().payload_text()});
    }
    // Checked last, so a bad member takes precedence over surplus values. `["file","a.cpp",5]`
    // gives "invalid length 2, expected 1 element in sequence".
    if (values.size() > members.size()) {
        return std::unexpected(Deferred{fmt::format("invalid length {}, expected {} element{} in sequence", values.size(),
                                                    members.size(), members.size() == 1 ? "" : "s")});
    }
    return evidence;
}

// One element of an evidence list. A deferred failure is placed after the list's `,` (and the
// white space after it) or its `]`.
json::RecordRead<DriftEvidence> read_evidence(json::Parser& parser, const std::string& path) {
    // Looks at the kind without consuming anything, so the chosen reader still finds its opening
    // bracket.
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(json::syntax_failure(path, kind.error()));
    EvidenceRead read;
    if (*kind == json::ValueKind::Object) read = read_evidence_object(parser, path);
    else if (*kind == json::ValueKind::Array) read = read_evidence_array(parser, path);
    else return std::unexpected(json::invalid_type(parser, path, "internally tagged enum Evidence"));
    if (read) return std::move(*read);
    // Already placed, so it goes out as it is and the parser is not moved further.
    if (auto* failure = std::get_if<json::ReadFailure>(&read.error())) return std::unexpected(std::move(*failure));
    // These two calls only move the parser to the place where the failure belongs. Should they
    // fail themselves, that error is dropped and the deferred reason is still the one reported.
    auto more = parser.next_element();
    if (more && *more) (void)parser.peek_kind();
    return std::unexpected(json::shape_failure(parser, path, std::get<Deferred>(read.error()).reason));
}

// Binds the element reader to read_list, which gives a function that takes just a parser and a
// path, as bind_member is given for the other members. read_skips does the same.
json::RecordRead<std::vector<DriftEvidence>> read_evidence_list(json::Parser& parser, const std::string& path) {
    return json::read_list<DriftEvidence>(parser, path, read_evidence);
}

// ---- Records ----

json::RecordRead<DriftEntry> read_entry(json::Parser& parser, const std::string& path) {
    DriftEntry entry;
    // The rules write into `entry` through its members, so it has to be declared before them.
    // `spec_ref` is bound as optional because the writer puts null there when an entry has none.
    const std::vector<json::MemberRule> rules{
        json::bind_member("kind", json::Presence::Required, entry.kind, read_kind),
        json::bind_member("severity", json::Presence::Required, entry.severity, read_severity),
        json::bind_member("summary", json::Presence::Required, entry.summary, json::read_text),
        json::bind_member("evidence", json::Presence::Required, entry.evidence, read_evidence_list),
        json::bind_optional("spec_ref", entry.spec_ref, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "DriftEntry", rules); !read) return std::unexpected(read.error());
    return entry;
}

json::RecordRead<DriftDiagnostic> read_diagnostic(json::Parser& parser, const std::string& path) {
    DriftDiagnostic diagnostic;
    // Follows the pattern of read_entry: on failure the partly filled record is discarded and only
    // the error leaves.
    const std::vector<json::MemberRule> rules{
        json::bind_member("source", json::Presence::Required, diagnostic.source, json::read_text),
        json::bind_member("message", json::Presence::Required, diagnostic.message, json::read_text),
        json::bind_optional("spec_ref", diagnostic.spec_ref, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "DriftDiagnostic", rules); !read) return std::unexpected(read.error());
    return diagnostic;
}

json::RecordRead<DetectorSkip> read_skip(json::Parser& parser, const std::string& path) {
    DetectorSkip skip;
    const std::vector<json::MemberRule> rules{
        json::bind_member("name", json::Presence::Required, skip.name, json::read_text),
        json::bind_member("reason", json::Presence::Required, skip.reason, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "DetectorSkip", rules); !read) return std::unexpected(read.error());
    return skip;
}

json::RecordRead<std::vector<DetectorSkip>> read_skips(json::Parser& parser, const std::string& path) {
    return json::read_list<DetectorSkip>(parser, path, read_skip);
}

json::RecordRead<CoverageSummary> read_coverage(json::Parser& parser, const std::string& path) {
    CoverageSummary c;
    using json::Presence;
    // The counts and `baseline_present` must be in the text. The two Defaulted members may be
    // missing, so a text without `detectors_applicable` or `detectors_skipped` is still accepted.
    // `phase_has_globs` has three states: true, false and unknown, which is stored as null.
    const std::vector<json::MemberRule> rules{
        json::bind_member("constraints_total", Presence::Required, c.constraints_total, read_u64),
        json::bind_member("constraints_enforceable", Presence::Required, c.constraints_enforceable, read_u64),
        json::bind_member("non_goals_total", Presence::Required, c.non_goals_total, read_u64),
        json::bind_member("non_goals_enforceable", Presence::Required, c.non_goals_enforceable, read_u64),
        json::bind_member("decisions_total", Presence::Required, c.decisions_total, read_u64),
        json::bind_member("decisions_enforceable", Presence::Required, c.decisions_enforceable, read_u64),
        json::bind_member("tech_stack_total", Presence::Required, c.tech_stack_total, read_u64),
        json::bind_member("tech_stack_enforceable", Presence::Required, c.tech_stack_enforceable, read_u64),
        json::bind_optional("phase_has_globs", c.phase_has_globs, json::read_boolean),
        json::bind_member("baseline_present", Presence::Required, c.baseline_present, json::read_boolean),
        json::bind_member("detectors_applicable", Presence::Defaulted, c.detectors_applicable, read_u64),
        json::bind_member("detectors_skipped", Presence::Defaulted, c.detectors_skipped, read_skips),
    };
    if (auto read = json::read_record(parser, path, "CoverageSummary", rules); !read) return std::unexpected(read.error());
    return c;
}

// One whole column text: the value, then nothing but white space. Failures are reported without
// member paths, as the text alone locates them.
template <typename T, typename Read>
Result<T> read_column(std::string_view text, Read read) {
    json::Parser parser(text);
    // The empty path stands for the root of the text; nested readers extend it with member names
    // and positions, and without_path takes them off again in the error.
    auto value = read(parser, std::string());
    if (!value) return fail(AppError(json::JsonError{json::without_path(value.error())}));
    // Without this check `[] x` would pass as an empty list, since the reader stops after the
    // value.
    if (auto end = parser.finish(); !end) return fail(AppError(end.error()));
    return std::move(*value);
}

}  // namespace

Result<std::vector<DriftEntry>> parse_drift_entries(std::string_view text) {
    // The lambda supplies the element reader that read_list needs. `[]` gives an empty vector,
    // while an empty text is an error because it holds no value.
    return read_column<std::vector<DriftEntry>>(text, [](json::Parser& parser, const std::string& path) {
        return json::read_list<DriftEntry>(parser, path, read_entry);
    });
}

Result<std::vector<DriftDiagnostic>> parse_drift_diagnostics(std::string_view text) {
    return read_column<std::vector<DriftDiagnostic>>(text, [](json::Parser& parser, const std::string& path) {
        return json::read_list<DriftDiagnostic>(parser, path, read_diagnostic);
    });
}

Result<CoverageSummary> parse_coverage_summary(std::string_view text) {
    // read_coverage already takes a parser and a path, so it is passed without a lambda.
    return read_column<CoverageSummary>(text, read_coverage);
}

}  // namespace kestrune::services::drift
