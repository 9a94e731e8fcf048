/*
 * Checks two request records that each need one text field, and that an install body naming an
 * agent has that member skipped as unknown.
 */
#include "api/records/agent_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(AgentBodiesTest, OneRequiredText) {
    expect_one_required_text<InstallRequest>("project_id", &InstallRequest::project_id);
    expect_one_required_text<UpdateAdapterConfigRequest>("adapter_id", &UpdateAdapterConfigRequest::adapter_id);
}

TEST(AgentBodiesTest, InstallTakesNoAgentFromTheBody) {
    // The skipped member does not stand in for project_id, whose absence shows at the closing
    // brace, column 20.
    EXPECT_EQ(accepted<InstallRequest>(R"({"agent_id":"codex","project_id":"p"})").project_id, "p");
    expect_refusals<InstallRequest>({mismatch(R"({"agent_id":"codex"})", "missing field `project_id` at line 1 column 20")});
}

}  // namespace
}  // namespace kestrune::api::records
