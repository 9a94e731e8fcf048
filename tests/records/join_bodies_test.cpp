/*
 * Checks how the join body is read from objects and from arrays of different lengths, and the
 * exact refusal for everything else. Three members are required texts and three are optional. The
 * array form is the delicate part: four to six elements are accepted, so optional places are not
 * all treated alike. The accepted cases share the required values, and the table holds only what
 * differs.
 */
#include "api/records/join_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(JoinProjectRequestTest, TrailingOptionalMembersMayBeLeftOff) {
    struct Case {
        std::string body;
        std::optional<std::string> local_path;
        std::optional<std::string> capability;
        std::optional<std::string> op_project_id;
    };
    // The last two optional members may be missing from an array, but the fourth element,
    // `local_path`, has to be there at least as null: `["c","o","n",null]` is read and
    // `["c","o","n"]` is refused below. In this table `{}` means no value, which is distinct from
    // the empty text expected for `op_project_id`.
    for (const auto& c : std::vector<Case>{
             {R"({"cloud_project_id":"c","org_id":"o","name":"n"})", {}, {}, {}},
             {R"({"name":"n","capability":"owner","org_id":"o","cloud_project_id":"c","role":1})", {}, "owner", {}},
             {R"({"cloud_project_id":"c","org_id":"o","name":"n","local_path":null,"capability":null,"op_project_id":""})",
              {}, {}, ""},
             {R"(["c","o","n",null])", {}, {}, {}},
             {R"(["c","o","n","/w","viewer"])", "/w", "viewer", {}},
             {R"(["c","o","n","/w",null,"op"])", "/w", {}, "op"},
         }) {
        SCOPED_TRACE(c.body);
        const auto join = accepted<JoinProjectRequest>(c.body);
        EXPECT_EQ(join.cloud_project_id, "c");
        EXPECT_EQ(join.org_id, "o");
        EXPECT_EQ(join.name, "n");
        EXPECT_EQ(join.local_path, c.local_path);
        EXPECT_EQ(join.capability, c.capability);
        EXPECT_EQ(join.op_project_id, c.op_project_id);
    }
}

TEST(JoinProjectRequestTest, Refusals) {
    // The message counts all 6 members even though 4 elements are enough, so it cannot be read as
    // the minimum length.
    const std::string expected = "expected struct JoinProjectRequest with 6 elements";
    // Length is judged at the closing bracket, so a wrong element met earlier is reported first,
    // by its zero-based place `[1]`. A seventh element is a malformed body, reported at column 29
    // where it starts, not a wrong length.
    expect_refusals<JoinProjectRequest>({
        mismatch("{}", "missing field `cloud_project_id` at line 1 column 2"),
        mismatch(R"({"cloud_project_id":"c"})", "missing field `org_id` at line 1 column 24"),
        mismatch(R"({"cloud_project_id":null})", "cloud_project_id: invalid type: null, expected a string at line 1 column 24"),
        mismatch(R"({"cloud_project_id":"c","org_id":"o","name":"n","capability":true})",
                 "capability: invalid type: boolean `true`, expected a string at line 1 column 65"),
        mismatch(R"({"org_id":"o","org_id":"o"})", "duplicate field `org_id` at line 1 column 22"),
        mismatch("[]", "invalid length 0, " + expected + " at line 1 column 2"),
        mismatch(R"(["c"])", "invalid length 1, " + expected + " at line 1 column 5"),
        mismatch(R"(["c","o","n"])", "invalid length 3, " + expected + " at line 1 column 13"),
        mismatch(R"(["c",1,"n",null])", "[1]: invalid type: integer `1`, expected a string at line 1 column 6"),
        mismatch("1.5", "invalid type: floating point `1.5`, expected struct JoinProjectRequest at line 1 column 3"),
        malformed(R"(["c","o","n",null,null,null,null])", "trailing characters at line 1 column 29"),
    });
}

}  // namespace
}  // namespace kestrune::api::records
