/*
 * Tests the ingest body, whose four members are each optional but whose nested records have
 * required fields of their own. Accepted bodies are read, flattened to one line by
 * described_ingest and compared as text; refused bodies are compared with the complete answer,
 * including the path into nested records and list elements. Several bodies are built around shared
 * JSON fragments, so the expected columns depend on the length of those fragments.
 */
#include "api/records/change_ingest_bodies.hpp"

#include <gtest/gtest.h>

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// Optional texts go through shown, which quotes them, so an empty scope name prints as "" and a
// missing one as none.
std::string described_ingest(const IngestRequest& body) {
    std::string out = "target=" + shown(body.target_node_id) + " node=";
    if (const auto& n = body.new_node) {
        out += fmt::format("({}|{}|{}|{}|{}|{})", n->project_id, n->name, n->type, n->scope_level, n->content,
                           shown(n->scope_name));
    } else {
        out += "none";
    }
    out += " mapping=";
    if (const auto& m = body.new_file_mapping) {
        out += fmt::format("({}|{}|{})", m->project_id, m->glob_pattern, m->context_node_id);
    } else {
        out += "none";
    }
    out += " edges=";
    // Returns early to keep a missing list, printed none, apart from an empty one, printed [].
    if (!body.new_edges) return out + "none";
    out += "[";
    // Edges follow each other with no separator, as the parentheses already divide them:
    // (a|b|r1)(c|d|r2).
    for (const auto& e : *body.new_edges) out += fmt::format("({}|{}|{})", e.source_node_id, e.target_node_id, e.relationship);
    return out + "]";
}

// A node with its five required fields and no scope_name. It is 72 characters long, and the
// refusal with a stray x counts on that: 12 before it, 72, the brace and a blank put the x at
// column 87.
constexpr std::string_view kNode = R"({"project_id":"p","name":"n","type":"t","scope_level":"s","content":"c"})";

TEST(ChangeIngestBodies, ReadsEveryAcceptedForm) {
    const std::string node(kNode);
    // Object members may come in any order, while array elements are taken by position, source,
    // target, relationship for an edge. The scope name may be missing from an object, but in the
    // array form its slot must be filled, with null if need be.
    const struct {
        std::string body;
        std::string read;
    } cases[] = {
        {"{}", "target=none node=none mapping=none edges=none"},
        {R"({"target_node_id":null,"new_node":null,"new_file_mapping":null,"new_edges":null})",
         "target=none node=none mapping=none edges=none"},
        {R"({"new_edges":[]})", "target=none node=none mapping=none edges=[]"},
        {R"({"new_node":)" + node + "}", "target=none node=(p|n|t|s|c|none) mapping=none edges=none"},
        {R"({"new_node":{"scope_name":null,"content":"c","scope_level":"s","type":"t","name":"n","project_id":"p"}})",
         "target=none node=(p|n|t|s|c|none) mapping=none edges=none"},
        // Unknown members are skipped however deep their values; a name in other letter case is unknown.
        {R"({"Target_node_id":1,"new_node":{"extra":{"a":[1,{"b":[]}]},"Name":"N","project_id":"p","name":"n","type":"t",)"
         R"("scope_level":"s","content":"c","scope_name":""}})",
         "target=none node=(p|n|t|s|c|\"\") mapping=none edges=none"},
        // Texts are held exactly as sent, escapes decoded.
        {R"({"target_node_id":" T\u00e9 ","new_file_mapping":{"project_id":"","glob_pattern":"src/**","context_node_id":"__new_node__"}})",
         "target=\" Té \" node=none mapping=(|src/**|__new_node__) edges=none"},
        {R"({"new_node":["p","n","t","s","c",null],"new_file_mapping":["p","*.rs","__new_node__"]})",
         "target=none node=(p|n|t|s|c|none) mapping=(p|*.rs|__new_node__) edges=none"},
        {R"({"new_edges":[{"relationship":"r1","target_node_id":"b","source_node_id":"a"},["c","d","r2"]]})",
         "target=none node=none mapping=none edges=[(a|b|r1)(c|d|r2)]"},
        {R"(["t",null,null,[]])", "target=\"t\" node=none mapping=none edges=[]"},
        {"[null, null, null, null]\n", "target=none node=none mapping=none edges=none"},
    };
    for (const auto& c : cases) {
        auto read = read_json_body<IngestRequest>(c.body);
        // Ends the whole test at the first body that fails to read, because the next line uses the
        // record.
        ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().text;
        EXPECT_EQ(described_ingest(*read), c.read) << c.body;
    }
}

TEST(ChangeIngestBodies, RefusesWithPathAndMessage) {
    const std::string node(kNode);
    // The same node without content: 58 characters after the 12 of the opening put its closing
    // brace, where the missing field is reported, at column 70.
    const std::string no_content = R"({"project_id":"p","name":"n","type":"t","scope_level":"s"})";
    // Used as a valid first element, so the error falls in the second and the path must say
    // new_edges[1]. Its 62 characters follow 14 others, which puts the comma at column 77 and the
    // wrong 3 at 78.
    const std::string edge = R"({"source_node_id":"a","target_node_id":"b","relationship":"r"})";
    // Record fields may not repeat, even when both values are null, so the check rests on the name
    // having been seen and not on a value being held. Null is fine for the optional members but
    // not for the body itself or for an edge in the list. Broken JSON inside an unknown member is
    // still refused, with that member's name in the path.
    const Refusal cases[] = {
        {R"({"target_node_id":5})", shape("target_node_id: invalid type: integer `5`, expected a string at line 1 column 19")},
        {R"({"new_node":)" + no_content + "}", shape("new_node: missing field `content` at line 1 column 70")},
        {R"({"new_node":{"Name":"n","project_id":"p","type":"t","scope_level":"s","content":"c"}})",
         shape("new_node: missing field `name` at line 1 column 84")},
        {R"({"new_node":{"name":"n","name":"m"}})", shape("new_node: duplicate field `name` at line 1 column 30")},
        {R"({"new_node":{"x":[1,}})", syntax("new_node.x: expected value at line 1 column 21")},
        {R"({"new_node":"n"})", shape("new_node: invalid type: string \"n\", expected struct NewNodeRequest at line 1 column 15")},
        {R"({"new_node":["p","n","t","s","c"]})",
         shape("new_node: invalid length 5, expected struct NewNodeRequest with 6 elements at line 1 column 33")},
        {R"({"new_node":["p","n","t","s","c",null,"x"]})", syntax("new_node: trailing characters at line 1 column 39")},
        {R"({"new_node":["p","n","t",3,"c",null]})",
         shape("new_node[3]: invalid type: integer `3`, expected a string at line 1 column 26")},
        {R"({"new_file_mapping":["p","*"]})",
         shape("new_file_mapping: invalid length 2, expected struct NewFileMappingRequest with 3 elements at line 1 column 29")},
        {R"({"new_file_mapping":{"project_id":"p","glob_pattern":"*"}})",
         shape("new_file_mapping: missing field `context_node_id` at line 1 column 57")},
        {R"({"new_edges":{}})", shape("new_edges: invalid type: map, expected a sequence at line 1 column 13")},
        {R"({"new_edges":[)" + edge + ",3]}", shape("new_edges[1]: invalid type: integer `3`, expected struct NewEdgeRequest at line 1 column 78")},
        {R"({"new_edges":[)" + edge + R"(,{"source_node_id":"a","target_node_id":"b","relationship":7}]})",
         shape("new_edges[1].relationship: invalid type: integer `7`, expected a string at line 1 column 136")},
        {R"({"new_edges":[null]})", shape("new_edges[0]: invalid type: null, expected struct NewEdgeRequest at line 1 column 18")},
        {"null", shape("invalid type: null, expected struct IngestRequest at line 1 column 4")},
        {R"(["t",null,null])", shape("invalid length 3, expected struct IngestRequest with 4 elements at line 1 column 15")},
        {R"({"new_node":null,"new_node":null})", shape("duplicate field `new_node` at line 1 column 27")},
        {R"({"new_node":)" + node + "} x", syntax("trailing characters at line 1 column 87")},
    };
    // EXPECT lets the loop go on after a difference, and the body is printed to tell which case it
    // was.
    for (const auto& c : cases) EXPECT_EQ(refusal_of<IngestRequest>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records
