// Reading the tag of stored drift evidence: the four tags in table order, nothing else.
#include "api/records/evidence_form.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// Round trip: the name of a kind, put in quotes, must parse back to the same kind. A kind added to
// the enum has to be added to this list by hand to be covered.
TEST(EvidenceForm, EveryTagReadsBackToItsKind) {
    for (EvidenceKind kind : {EvidenceKind::FileLine, EvidenceKind::File, EvidenceKind::DependencyVersion,
                              EvidenceKind::SpecField}) {
        const std::string input = "\"" + std::string(evidence_kind_name(kind)) + "\"";
        util::json::Parser parser(input);
        auto read = evidence_kind_from_str(parser, "type");
        ASSERT_TRUE(read) << input;
        EXPECT_EQ(*read, kind);
    }
}

// An input that must be refused and the full message expected for it.
struct TagCase {
    const char* name;
    const char* input;
    const char* error;
};

class EvidenceTagRefusal : public ::testing::TestWithParam<TagCase> {};

// The second argument is the path that prefixes the message, here `evidence[0].type`.
TEST_P(EvidenceTagRefusal, NamesWhatWasFound) {
    util::json::Parser parser(GetParam().input);
    auto read = evidence_kind_from_str(parser, "evidence[0].type");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, GetParam().error);
}

// Matching is by exact case, so `File` fails though `file` is a tag. A wrong string is consumed
// first, giving column 6 for the six characters of `"File"`; the object is refused unread, hence
// column 0, the same as for empty input.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvidenceTagRefusal,
    ::testing::Values(
        TagCase{"other_case", R"("File")",
             "evidence[0].type: unknown variant `File`, expected one of `file_line`, `file`, `dependency_version`, "
             "`spec_field` at line 1 column 6"},
        TagCase{"camel_case", R"("fileLine")",
             "evidence[0].type: unknown variant `fileLine`, expected one of `file_line`, `file`, `dependency_version`, "
             "`spec_field` at line 1 column 10"},
        TagCase{"object", R"({"file":null})",
             "evidence[0].type: invalid type: map, expected variant identifier at line 1 column 0"},
        TagCase{"boolean", "true", "evidence[0].type: invalid type: boolean `true`, expected variant identifier at line 1 column 4"},
        TagCase{"end_of_input", "", "evidence[0].type: EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::api::records
