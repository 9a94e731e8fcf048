// The work-intent routes' records: the agent's declaration (POST /work-intent, MCP), the page's
// list query (GET /work-intents) and the intent's JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"
#include "util/json/record.hpp"

namespace kestrune::db::queries {
struct WorkIntent;
}
namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// Unknown and repeated members refused; the array form holds exactly the four values.
struct CreateWorkIntentRequest {
    static constexpr std::string_view kRecordName = "CreateWorkIntentRequest";
    std::optional<std::string> task_id;
    std::optional<std::string> agent_session_hint;
    std::string intent_text;
    std::optional<std::string> cwd;
    static util::json::RecordRead<CreateWorkIntentRequest> read_json(util::json::Parser& parser,
                                                                    const std::string& path);
};

struct ListWorkIntentsQuery {
    static constexpr std::string_view kRecordName = "ListWorkIntentsQuery";
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;
    std::vector<QueryMember> query_members() {
        return {query_optional("task_id", task_id), query_optional("session_id", session_id)};
    }
};

// The nine members in column order, absent values as null.
void write_work_intent(util::json::Writer& writer, const db::queries::WorkIntent& intent);

}  // namespace kestrune::api::records
