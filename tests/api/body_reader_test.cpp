// The body and query readers on the real server: every refusal's status and text, answered
// before the operation runs and while another holder keeps the database lock.
#include "api/body_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "api/api_test_support.hpp"
#include "api/pagination.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/blocking_http_client.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api {
namespace {

using kestrune::testing::BlockingHttpClient;
using testing::kTestToken;
using namespace util::json;

// Posts hand-written HTTP requests to a server listening on a local port and compares status, text
// and content type, so media type check, body reader, query reader and operation are exercised as
// one chain. The record types bind JSON members to their fields through read_record, and the
// fixture mounts them on three routes: a lenient record, a strict one and a free-form value. Each
// operation adds to runs_, which tells whether a request got past the readers. The fixture shares
// its database mutex with the server, so a test can hold it during requests. Expected columns are
// counted from the literal bodies, so editing a body moves them.
struct Edge {
    static constexpr std::string_view kRecordName = "NewEdgeRequest";
    std::string relationship;
    static RecordRead<Edge> read_json(Parser& parser, const std::string& path) {
        Edge edge;
        // A binding joins the member's name, whether it must be present, the field to fill and the
        // reader for its value. read_record fills the local record through it, so on an error the
        // half-filled record is dropped and only the error leaves the function.
        auto read = read_record(parser, path, kRecordName, {bind_member("relationship", Presence::Required, edge.relationship, read_text)});
        if (!read) return std::unexpected(read.error());
        return edge;
    }
};

// Refuses members it does not list, unlike the record around it: `{"claims":{"extra":1}}` is an
// error inside claims, although ThingBody itself has a field called extra and skips names it does
// not know.
struct Claims {
    static constexpr std::string_view kRecordName = "Claims";
    std::optional<std::string> owner;
    static RecordRead<Claims> read_json(Parser& parser, const std::string& path) {
        Claims claims;
        auto read = read_record(parser, path, kRecordName, {bind_optional("owner", claims.owner, read_text)},
                                UnknownMembers::Refuse);
        if (!read) return std::unexpected(read.error());
        return claims;
    }
};

// name (required), count (required u32), new_edges (defaulted list), claims (optional, refusing),
// extra (optional free-form).
struct ThingBody {
    // Shows up in refusals, as in "expected struct ThingBody", so changing it changes the texts
    // the tests expect.
    static constexpr std::string_view kRecordName = "ThingBody";
    std::string name;
    std::uint32_t count = 0;
    std::vector<Edge> new_edges;
    std::optional<Claims> claims;
    std::optional<nlohmann::json> extra;
    static RecordRead<ThingBody> read_json(Parser& parser, const std::string& path) {
        ThingBody body;
        // The bound and the type's name are handed to the shared unsigned reader, which holds
        // count to what the 32-bit field can take, 0 to 4294967295.
        auto read_count = [](Parser& p, const std::string& at) { return read_unsigned(p, at, UINT32_MAX, "u32"); };
        auto read_edges = [](Parser& p, const std::string& at) {
            // Each element goes through Edge::read_json with its index in the path, which is how a
            // bad third edge is reported as `new_edges[2].relationship`.
            return read_list<Edge>(p, at, std::function<RecordRead<Edge>(Parser&, const std::string&)>(Edge::read_json));
        };
        // The order of these bindings matters, because a body may also be an array whose elements
        // are matched to them by position: `["a",3,[],null,null]` gives name a, count 3, no edges
        // and two empty optionals. An array with one element is refused for its length, so adding
        // a binding changes both the accepted array and the "with 5 elements" text.
        auto read = read_record(parser, path, kRecordName,
                                {bind_member("name", Presence::Required, body.name, read_text),
                                 bind_member("count", Presence::Required, body.count, read_count),
                                 bind_member("new_edges", Presence::Defaulted, body.new_edges, read_edges),
                                 bind_optional("claims", body.claims, Claims::read_json),
                                 bind_optional("extra", body.extra, read_free_form)});
        if (!read) return std::unexpected(read.error());
        return body;
    }
};

// The same record refusing unknown members at the top.
struct StrictBody {
    static constexpr std::string_view kRecordName = "StrictBody";
    std::string name;
    static RecordRead<StrictBody> read_json(Parser& parser, const std::string& path) {
        StrictBody body;
        auto read = read_record(parser, path, kRecordName, {bind_member("name", Presence::Required, body.name, read_text)},
                                UnknownMembers::Refuse);
        if (!read) return std::unexpected(read.error());
        return body;
    }
};

constexpr Operation kThing{"kestrune_lib::api::handlers::test", "create_thing", "test::create_thing"};
constexpr Operation kStrict{"kestrune_lib::api::handlers::test", "create_strict", "test::create_strict"};
constexpr Operation kValue{"kestrune_lib::api::handlers::test", "take_value", "test::take_value"};

class BodyReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto state = testing::test_state();
        // The real schema: the ownership check looks up the ids a body may name.
        state->db = kestrune::testing::shared_migrated_main_db();
        // The same mutex the router's state holds, so a guard taken on db_ in a test really blocks
        // whatever in the server would want the database.
        db_ = state->db;
        Router internal;
        // The readers passed after the lambda run before it and leave their results on the
        // request, where json_body and query_of fetch them by type; the types named in both places
        // have to agree. The answer echoes what was read, and name goes in unescaped, so bodies
        // that reach this operation use plain names.
        internal.post("/things", handle_json(kThing, [this](Request& request) -> ApiResult<JsonBody> {
            ++runs_;
            const auto& body = json_body<ThingBody>(request);
            const auto& page = query_of<PaginationParams>(request);
            return JsonBody::raw(fmt::format(R"({{"name":"{}","count":{},"edges":{},"page":{}}})", body.name, body.count,
                                             body.new_edges.size(), page.page_size()));
        }, with_json_body<ThingBody>(with_query<PaginationParams>())));
        internal.post("/strict", handle_json(kStrict, [this](Request&) -> ApiResult<JsonBody> {
            ++runs_;
            return JsonBody::raw("{}");
        }, with_json_body<StrictBody>()));
        // Writes the parsed value back out, so the answer shows the value as the reader stored it,
        // not the bytes that were sent.
        internal.post("/value", handle_json(kValue, [this](Request& request) -> ApiResult<JsonBody> {
            ++runs_;
            return JsonBody::raw(util::json::write(json_value_body(request)));
        }, with_json_value_body()));
        auto router = std::make_shared<const Router>(assemble_top(guard_internal_set(std::move(internal)), Router{}, state));
        auto server = net::HttpServer::start(http_handler(router));
        // A fatal failure in SetUp keeps the test body from running, so post never meets an empty
        // server_.
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }

    // Opens a new connection for each call and writes the request by hand, which lets a test send
    // header values and body bytes exactly as given. Content-Length comes from body.size(), so it
    // is right for multi-byte text too. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value; without an answer, an empty response is returned and the
    // caller's comparisons run on that.
    kestrune::testing::ClientResponse post(std::string_view target, std::string_view body,
                                           std::string_view content_type = "application/json") {
        BlockingHttpClient client(server_->port());
        EXPECT_TRUE(client.connected());
        auto response = client.request(fmt::format(
            "POST /api/v1/internal{} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrune-Local-Token: {}\r\nContent-Type: {}\r\n"
            "Content-Length: {}\r\n\r\n{}",
            target, kTestToken, content_type, body.size(), body));
        EXPECT_TRUE(response.has_value());
        return response ? *response : kestrune::testing::ClientResponse{};
    }

    std::shared_ptr<db::DbMutex> db_;
    int runs_ = 0;
    // Declared last and so destroyed first, while runs_ and db_, which the handlers reach through
    // this, still exist.
    std::unique_ptr<net::HttpServer> server_;
};

// Opens the 400 texts, for input that is not acceptable JSON; kShape opens the 422 texts, for
// well-formed JSON that does not fit the record.
constexpr std::string_view kSyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type: ";

// nested_arrays(2) is "[[]]": the bracket that opens level n stands in column n, which gives the
// expected column when the nesting goes too deep.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(BodyReaderTest, RefusalsAnswerTheirStatusAndTextWithoutTheDatabaseLock) {
    struct Case {
        std::string target;
        std::string body;
        std::string content_type;
        int status;
        std::string text;
    };
    // The top-level object is level 1: 127 arrays inside it open a 128th level.
    const std::string deep_prefix = R"({"name":"a","count":1,"extra":)";
    // The arrays stay in `extra`, a member the record knows, because the values of unknown members
    // are not held to the depth limit.
    const std::string deep = deep_prefix + nested_arrays(127) + "}";
    // The prefix is 30 characters long, and the 127th bracket after it is the one refused, so the
    // column is 30 + 127 = 157.
    const std::string deep_column = std::to_string(deep_prefix.size() + 127);
    // A column marks where reading stopped. In the new_edges case, 35 characters lead up to the
    // first edge, two edges with their commas take 42, and the 7 is the 17th character of the
    // third edge, giving 94. For a duplicate or unknown member it is the closing quote of the
    // name. A repeated name is a 422 in a record but a 400 in a free-form value, where no target
    // type is involved.
    const Case cases[] = {
        {"/things", R"({"name":"a","count":1})", "text/json", 415, "Expected request with `Content-Type: application/json`"},
        {"/things", R"({"name":"a","count":1})", "application/jsonl", 415, "Expected request with `Content-Type: application/json`"},
        {"/things", R"({"name":"a","count":1})", "application/json\xC3\xA9", 415, "Expected request with `Content-Type: application/json`"},
        {"/things", "", "application/json", 400, std::string(kSyntax) + "EOF while parsing a value at line 1 column 0"},
        {"/things", "\xEF\xBB\xBF{}", "application/json", 400, std::string(kSyntax) + "expected value at line 1 column 1"},
        {"/things", R"({"name":"a",})", "application/json", 400, std::string(kSyntax) + "trailing comma at line 1 column 13"},
        {"/things", R"({"name":"a","count":1} {})", "application/json", 400, std::string(kSyntax) + "trailing characters at line 1 column 24"},
        {"/things", "{\"name\":\"a\",\"count\":1}x", "application/json", 400, std::string(kSyntax) + "trailing characters at line 1 column 23"},
        {"/things", deep, "application/json", 400, std::string(kSyntax) + "extra: recursion limit exceeded at line 1 column " + deep_column},
        {"/things", R"({"name":"a"})", "application/json", 422, std::string(kShape) + "missing field `count` at line 1 column 12"},
        {"/things", "{}", "application/json", 422, std::string(kShape) + "missing field `name` at line 1 column 2"},
        {"/things", R"({"name":"a","name":"b","count":1})", "application/json", 422, std::string(kShape) + "duplicate field `name` at line 1 column 18"},
        {"/things", "null", "application/json", 422, std::string(kShape) + "invalid type: null, expected struct ThingBody at line 1 column 4"},
        {"/things", R"({"name":"a","count":1,"new_edges":[{"relationship":"x"},{"relationship":"y"},{"relationship":7}]})",
         "application/json", 422,
         std::string(kShape) + "new_edges[2].relationship: invalid type: integer `7`, expected a string at line 1 column 94"},
        {"/things", R"({"name":"a","count":1,"claims":{"extra":1}})", "application/json", 422,
         std::string(kShape) + "claims.extra: unknown field `extra`, expected `owner` at line 1 column 39"},
        {"/strict", R"({"name":"a","extra":1})", "application/json", 422,
         std::string(kShape) + "extra: unknown field `extra`, expected `name` at line 1 column 19"},
        {"/things", R"(["a"])", "application/json", 422,
         std::string(kShape) + "invalid length 1, expected struct ThingBody with 5 elements at line 1 column 5"},
        {"/value", "[1] x", "application/json", 400, std::string(kSyntax) + "trailing characters at line 1 column 5"},
        {"/value", "", "application/json", 400, std::string(kSyntax) + "EOF while parsing a value at line 1 column 0"},
        {"/value", "{}", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {"/value", nested_arrays(128), "application/json", 400, std::string(kSyntax) + "recursion limit exceeded at line 1 column 128"},
        {"/value", R"({"b":1,"a":[{"x":1,"x":2}]})", "application/json", 400, std::string(kSyntax) + "duplicate field `x` at line 1 column 22"},
        {"/things?limit=-0", R"({"name":"a","count":1})", "application/json", 400,
         "Failed to deserialize query string: invalid digit found in string"},
        {"/things?limit=1&limit=1", R"({"name":"a","count":1})", "application/json", 400,
         "Failed to deserialize query string: duplicate field `limit`"},
    };
    // Another holder keeps the lock for the whole test: a refusal that waited for it would time out.
    auto held = db::db_lock_guard(*db_, "test::holder");
    for (const auto& c : cases) {
        auto response = post(c.target, c.body, c.content_type);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(response.body, c.text) << c.body;
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8") << c.body;
    }
    // No request in the table reached an operation, whichever reader refused it.
    EXPECT_EQ(runs_, 0);
}

TEST_F(BodyReaderTest, AcceptedFormsReachTheOperation) {
    struct Case {
        std::string target;
        std::string body;
        std::string content_type;
        std::string answer;
    };
    // One array fewer than in the refused body: with the object as level 1, 126 arrays end at
    // level 127, the deepest that is accepted.
    const std::string deep = R"({"name":"a","count":1,"extra":)" + nested_arrays(126) + "}";
    // Values of unknown members are skipped without counting levels, but must be well-formed.
    const std::string deep_unknown = R"({"name":"a","count":1,"x":)" + nested_arrays(300) + "}";
    // The page member shows how limit is read: 100 when absent, 0 raised to 1, and "+501" (sent as
    // %2B501) lowered to 500. Repeating an unknown query name is fine, while repeating limit is
    // refused. `Name` counts as an unknown member, because names are matched with their case, so
    // it neither fills name nor duplicates it.
    const Case cases[] = {
        {"/things", "{\"name\":\"a\",\"count\":1}\r\n \n", "application/json; charset=utf-8", R"({"name":"a","count":1,"edges":0,"page":100})"},
        {"/things?limit=0", R"({"name":"a","count":2})", "Application/JSON", R"({"name":"a","count":2,"edges":0,"page":1})"},
        {"/things?limit=%2B501&other=x&other=y", R"({"name":"a","count":2})", "application/problem+json", R"({"name":"a","count":2,"edges":0,"page":500})"},
        {"/things", R"(["a",3,[],null,null])", "application/json", R"({"name":"a","count":3,"edges":0,"page":100})"},
        {"/things", R"({"Name":"b","name":"a","count":1,"new_edges":[{"relationship":"x"}]})", "application/json", R"({"name":"a","count":1,"edges":1,"page":100})"},
        {"/things", deep, "application/json", R"({"name":"a","count":1,"edges":0,"page":100})"},
        {"/things", deep_unknown, "application/json", R"({"name":"a","count":1,"edges":0,"page":100})"},
        // A free-form body: any value, members sorted by key.
        {"/value", R"({"b":{"y":null,"x":"\u00e9"},"a":[2.5,-3]})", "application/json", R"({"a":[2.5,-3],"b":{"x":"é","y":null}})"},
        {"/value", " null\n", "application/json", "null"},
    };
    for (const auto& c : cases) {
        auto response = post(c.target, c.body, c.content_type);
        EXPECT_EQ(response.status, 200) << c.body << "\n" << response.body;
        EXPECT_EQ(response.body, c.answer) << c.body;
    }
}

TEST_F(BodyReaderTest, BodyOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
    const std::string head = R"({"name":"a","count":1})";
    // Trailing spaces are valid after a JSON value, so padding the 22-character object changes the
    // size alone and the body still parses at exactly the limit.
    std::string exact = head + std::string(kDefaultBodyLimit - head.size(), ' ');
    EXPECT_EQ(post("/things", exact).status, 200);
    auto over = post("/things", exact + " ");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

// The request is wrong in both ways, with a body 10 bytes over the limit, so the status tells
// which check comes first: 415 here, where the size check would give 413.
TEST_F(BodyReaderTest, WrongMediaTypeIsRefusedBeforeAnOversizedBody) {
    auto response = post("/things", std::string(kDefaultBodyLimit + 10, ' '), "text/plain");
    EXPECT_EQ(response.status, 415);
}

}  // namespace
}  // namespace kestrune::api
