/*
 * Tests two assistant request bodies by flattening each record into one line of text and comparing
 * that line, which shows nested lists and free-form JSON in one comparison. Accepted bodies go
 * through expect_reads, which picks the described_request overload for the record type; refused
 * ones go through refusal_of and are compared with status, path, message and column. The last test
 * measures how deep a free-form member may nest.
 */
#include "api/records/assistant_bodies.hpp"

#include <gtest/gtest.h>
#include <fmt/ranges.h>

#include "records/body_cases.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// Keeps absence apart from a held JSON null: the first prints none, the second null. That is how
// state=none proves that a null project_state was read as absent.
std::string shown(const std::optional<nlohmann::json>& value) {
    return value ? util::json::write(*value) : std::string("none");
}

// The tech stack is printed directly, without shown, because it is a required value and a JSON
// null in it is printed as null.
std::string described_request(const SpecDecomposeRequest& body) {
    std::string phases;
    for (const auto& p : body.existing_phases) phases += fmt::format("({}:{})", p.name, p.description);
    // Constraints are joined by a bare comma, so the blank after the comma in "no deps, x " comes
    // from the untrimmed text " x ".
    return fmt::format("feature={} tech={} constraints=[{}] phases=[{}]", body.feature_description,
                       util::json::write(body.tech_stack), fmt::join(body.constraints, ","), phases);
}

std::string described_request(const VazarUzuvaTurnRequest& body) {
    std::string history;
    for (const auto& m : body.conversation_history) history += fmt::format("({}:{})", m.role, m.content);
    // The feature is a text and needs the qualified testing::shown: the local shown above hides
    // that overload from an unqualified call. State and context are free-form values and take the
    // local one.
    return fmt::format("turn={} feature={} history=[{}] latest={} step={} state={} context={}", body.turn_id,
                       testing::shown(body.feature), history, body.latest_message, body.current_step,
                       shown(body.project_state), shown(body.context));
}

// Hides the helper of the same name in testing and compares described text instead of records. The
// described_request overloads must be declared above it, since ordinary lookup inside a template
// sees what is declared before its definition.
template <typename R>
void expect_reads(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [body, expected] : cases) {
        auto read = read_json_body<R>(body);
        // A failed read ends this helper, so the remaining pairs of the table are not tried; a
        // mere difference in text lets the loop go on.
        ASSERT_TRUE(read.has_value()) << body << "\n" << read.error().text;
        EXPECT_EQ(described_request(*read), expected) << body;
    }
}

TEST(AssistantBodies, SpecDecomposeForms) {
    // Members may come in any order, and a phase may be an object or an array of name and
    // description, even mixed in one list. In the second body b is given twice: 1 is dropped, the
    // later object is kept, and 2.50 is written back as 2.5.
    expect_reads<SpecDecomposeRequest>({
        // A null tech stack is a value, not absence.
        {R"({"feature_description":"","tech_stack":null,"constraints":[],"existing_phases":[]})",
         "feature= tech=null constraints=[] phases=[]"},
        // Free-form objects are ordered by key and keep the value given last; unknown members are skipped.
        {R"({"x":[{"y":1}],"feature_description":"f","tech_stack":{"b":1,"a":[2.50,-3],"b":{"d":1,"c":true}},)"
         R"("constraints":["no deps"," x "],"existing_phases":[{"description":"d1","name":"n1","order":1},["n2",""]]})",
         R"(feature=f tech={"a":[2.5,-3],"b":{"c":true,"d":1}} constraints=[no deps, x ] phases=[(n1:d1)(n2:)])"},
        {R"(["f","rust",["c"],[["n","d"]]])", R"(feature=f tech="rust" constraints=[c] phases=[(n:d)])"},
    });
}

TEST(AssistantBodies, SpecDecomposeRefusals) {
    // A wrong type is reported as soon as it is met, even when required fields are still to come;
    // missing fields show at the closing brace, the first in record order. So the second body,
    // lacking both feature_description and constraints, names the former. Inside the free-form
    // tech_stack the path stops at the member and does not name the key a.
    const Refusal cases[] = {
        {R"({"feature_description":"f","constraints":[],"existing_phases":[]})",
         shape("missing field `tech_stack` at line 1 column 65")},
        {R"({"tech_stack":1,"existing_phases":[]})", shape("missing field `feature_description` at line 1 column 37")},
        {R"({"feature_description":"f","tech_stack":1,"constraints":null,"existing_phases":[]})",
         shape("constraints: invalid type: null, expected a sequence at line 1 column 60")},
        {R"({"feature_description":"f","tech_stack":1,"constraints":[],"existing_phases":null})",
         shape("existing_phases: invalid type: null, expected a sequence at line 1 column 81")},
        {R"({"existing_phases":[{"name":"a","description":"b"},{"name":2,"description":"c"}]})",
         shape("existing_phases[1].name: invalid type: integer `2`, expected a string at line 1 column 60")},
        {R"({"existing_phases":[{"name":"a"}]})", shape("existing_phases[0]: missing field `description` at line 1 column 32")},
        {R"({"existing_phases":[null]})",
         shape("existing_phases[0]: invalid type: null, expected struct ExistingPhase at line 1 column 24")},
        {R"({"tech_stack":{"a":}})", syntax("tech_stack: expected value at line 1 column 20")},
        {R"(["f",null,[]])", shape("invalid length 3, expected struct SpecDecomposeRequest with 4 elements at line 1 column 13")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<SpecDecomposeRequest>(c.body), c.answer) << c.body;
}

TEST(AssistantBodies, CoderTurnForms) {
    // Roles are plain text here, so "Robot" is accepted. A context may be any JSON value, such as
    // the bare 0 in the last array, and a null state or context reads as absent.
    expect_reads<VazarUzuvaTurnRequest>({
        {R"({"turn_id":"t","conversation_history":[],"latest_message":"m","current_step":"s"})",
         "turn=t feature=none history=[] latest=m step=s state=none context=none"},
        {R"({"turn_id":"t","feature":null,"conversation_history":[{"role":"system","content":"c","at":1},["Robot",""]],)"
         R"("latest_message":"","current_step":"","project_state":null,"context":{"z":1,"a":{"k":1},"z":[null]}})",
         R"(turn=t feature=none history=[(system:c)(Robot:)] latest= step= state=none context={"a":{"k":1},"z":[null]})"},
        // The array form may end after the current step or after the project state.
        {R"(["t","f",[],"m","s"])", R"(turn=t feature="f" history=[] latest=m step=s state=none context=none)"},
        {R"(["t",null,[],"m","s",{"a":1}])", R"(turn=t feature=none history=[] latest=m step=s state={"a":1} context=none)"},
        {R"(["t",null,[],"m","s",null,0])", "turn=t feature=none history=[] latest=m step=s state=none context=0"},
    });
}

TEST(AssistantBodies, CoderTurnRefusals) {
    // The turn id must be followed by at least four more slots, up to the current step, and the
    // last two may be left off. An eighth element, or anything but blanks after the closing
    // bracket, is a 400 placed at its first character.
    const Refusal cases[] = {
        {R"({"turn_id":"t","conversation_history":[],"current_step":"s"})",
         shape("missing field `latest_message` at line 1 column 60")},
        {R"({"turn_id":"t","feature":1})", shape("feature: invalid type: integer `1`, expected a string at line 1 column 26")},
        {R"({"conversation_history":null})",
         shape("conversation_history: invalid type: null, expected a sequence at line 1 column 28")},
        {R"({"conversation_history":[{"role":"user"}]})",
         shape("conversation_history[0]: missing field `content` at line 1 column 40")},
        {R"({"conversation_history":[["user"]]})",
         shape("conversation_history[0]: invalid length 1, expected struct ConversationMessage with 2 elements at line 1 "
               "column 33")},
        // The feature is defaulted, so an array ending after the turn id misses the history first.
        {R"(["t"])", shape("invalid length 2, expected struct VazarUzuvaTurnRequest with 7 elements at line 1 column 5")},
        {R"(["t",null,[],"m"])", shape("invalid length 4, expected struct VazarUzuvaTurnRequest with 7 elements at line 1 column 17")},
        {R"(["t",null,[],"m","s",null,null,1])", syntax("trailing characters at line 1 column 32")},
        {R"(["t",null,[],"m","s"] [])", syntax("trailing characters at line 1 column 23")},
        // Only the end of the array form may be left off: the feature still holds its place.
        {R"(["t",[],"m","s"])", shape("[1]: invalid type: sequence, expected a string at line 1 column 5")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<VazarUzuvaTurnRequest>(c.body), c.answer) << c.body;
}

// A free-form member shares the body's nesting budget: the body's object is the first of 127 levels.
TEST(AssistantBodies, FreeFormMembersCountAgainstTheNestingLimit) {
    // Ends right after the context colon, so the first bracket added by with_depth stands at
    // column prefix.size() + 1.
    const std::string prefix = R"({"turn_id":"t","conversation_history":[],"latest_message":"m","current_step":"s","context":)";
    const auto with_depth = [&](std::size_t arrays) {
        return prefix + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The body's object and 126 arrays make 127 levels, the deepest accepted.
    EXPECT_EQ(refusal_of<VazarUzuvaTurnRequest>(with_depth(126)), std::nullopt);
    // One array more is refused at the 127th bracket itself, hence prefix.size() + 127, and as a
    // 400 although the brackets balance.
    EXPECT_EQ(refusal_of<VazarUzuvaTurnRequest>(with_depth(127)),
              syntax(fmt::format("context: recursion limit exceeded at line 1 column {}", prefix.size() + 127)));
}

}  // namespace
}  // namespace kestrune::api::records
