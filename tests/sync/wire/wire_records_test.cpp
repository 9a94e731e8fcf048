// The records other members' devices read: the writers must give the exact member order and
// omissions (golden texts), and the readers must refuse every malformed record with its text, so
// that nothing half-read is ever opened or stored.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_paths.hpp"
#include "support/wire_op_text.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sync::wire {
namespace {

// Reads only the first line, so a fixture must hold its whole JSON on one line; the line break is
// not part of the result. A file that cannot be opened leaves the text empty. That is reported
// here with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::string golden_json(std::string_view name) {
    std::ifstream in(testing::source_dir() / "tests/sync/fixtures" / (std::string(name) + ".json"));
    std::string text;
    std::getline(in, text);
    EXPECT_FALSE(text.empty()) << "missing fixture " << name;
    return text;
}

// These values must agree with the seal_wire_op fixture, so changing one means changing the other.
// The tests below copy the operation and alter single members.
WireOp sample_op() {
    WireOp op;
    op.op_id = "dev-a:7";
    op.project_id = "proj-1";
    op.device_id = "dev-a";
    op.counter = 7;
    op.kind = OpKind::Update;
    op.entity = "task";
    op.entity_id = "T1";
    // Only patch_keys is set. The header's name and forbids stay empty, which puts their omission
    // to the test as well.
    op.hdr.patch_keys = std::vector<std::string>{"a", "b"};
    op.enc = Enc{3, "AAECAwQFBgcICQoL", "EBESExQVFhcYGRobHB0eHyAhIiM="};
    op.actor = "user";
    op.actor_detail = "cli";
    op.created_at = "2026-01-02T03:04:05.678Z";
    op.prev_hash = "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo=";
    op.sig = "c2lnbmF0dXJl";
    op.seq = 41;
    return op;
}

// read_wire_op reads one value and leaves what follows alone, so the end of the text is checked
// here. Leftover text becomes a failure of the same type with an empty path, and a failure from
// the reader itself is passed on unchanged.
Read<WireOp> read_op_text(std::string_view text) {
    util::json::Parser parser(text);
    auto op = read_wire_op(parser, "");
    if (op) {
        if (auto end = parser.finish(); !end) return std::unexpected(util::json::syntax_failure("", end.error()));
    }
    return op;
}

TEST(WireRecordsWriteTest, GoldenTexts) {
    const WireOp op = sample_op();
    EXPECT_EQ(kestrune::testing::wire_op_text(op), golden_json("seal_wire_op"));

    // Covers what the first operation does not: an empty header, an empty actor_detail and no seq.
    WireOp unsequenced = op;
    unsequenced.op_id = "dev-a:8";
    unsequenced.counter = 8;
    unsequenced.kind = OpKind::Delete;
    unsequenced.hdr = Hdr{};
    unsequenced.actor = "system";
    unsequenced.actor_detail = "";
    unsequenced.seq.reset();
    EXPECT_EQ(kestrune::testing::wire_op_text(unsequenced), golden_json("seal_wire_op_unsequenced"));

    // The values go in by position: key version, nonce, ciphertext, device, signature. Four of
    // them are strings, so swapping two would still compile and only the golden text would show
    // it.
    EXPECT_EQ(snapshot_envelope_json(SnapshotEnvelope{3, "AAECAwQFBgcICQoL", "EBESExQVFhcYGRobHB0eHyAhIiM=", "dev-a",
                                                      "c2lnbmF0dXJl"}),
              golden_json("seal_snapshot_envelope"));

    SnapshotState state;
    // The row's members, like the tables and chain heads below, are not given in alphabetical
    // order, so the golden text can tell sorted output from insertion order. The row also holds a
    // nested object, a fraction and a null.
    state.tables["task"].push_back(*util::json::parse(R"({"z":{"b":[1,2.5,null],"a":true},"name":"First","id":"T1"})"));
    // Indexing alone creates the entry, which gives the state a table without rows.
    state.tables["phase"];
    state.chain_heads["dev-b"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    state.chain_heads["dev-a"] = "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo=";
    EXPECT_EQ(snapshot_state_json(state), golden_json("seal_snapshot_state"));
}

TEST(WireRecordsReadTest, WrittenRecordsReadBack) {
    // Two operations: the full one, and one built by a lambda called on the spot, without seq and
    // with an empty header. The second shows that what the writer leaves out reads back as empty.
    for (const WireOp& op : {sample_op(), [] {
                                 WireOp o = sample_op();
                                 o.seq.reset();
                                 o.hdr = Hdr{};
                                 return o;
                             }()}) {
        auto read = read_op_text(kestrune::testing::wire_op_text(op));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, op);
    }
    auto envelope = read_snapshot_envelope(golden_json("seal_snapshot_envelope"));
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->device_id, "dev-a");
    auto state = read_snapshot_state(golden_json("seal_snapshot_state"));
    ASSERT_TRUE(state) << state.error().message;
    // Writing the state again and comparing texts checks the tables, nested row values and chain
    // heads in one go.
    EXPECT_EQ(snapshot_state_json(*state), golden_json("seal_snapshot_state"));
}

// The golden op text with one member's value replaced by raw JSON text (removed when empty).
std::string op_with(std::string_view member, std::string_view value) {
    // The raw value cannot go through the JSON tree: a duplicate member would be lost there, and a
    // string would be quoted. So the tree gets a marker, and the written text has the marker
    // replaced. With "counter" and "7.0", "counter":"@value@" becomes "counter":7.0.
    constexpr std::string_view kPlaceholder = "\"@value@\"";
    // The ordered parse keeps the members in the fixture's order, so the text differs from it only
    // in the chosen member.
    auto tree = *util::json::parse_ordered(golden_json("seal_wire_op"));
    if (value.empty()) {
        tree.erase(std::string(member));
        return util::json::write(tree);
    }
    // A member that does not exist yet, such as "extra", is added by this assignment.
    tree[std::string(member)] = "@value@";
    std::string text = util::json::write(tree);
    // The marker includes its quotes, so they go too and the value stands as bare JSON.
    text.replace(text.find(kPlaceholder), kPlaceholder.size(), value);
    return text;
}

TEST(WireRecordsReadTest, OptionalAndExtraMembers) {
    struct Case {
        std::string text;
        bool has_seq;
    };
    // A null seq and a missing one both read as no seq. Unknown members are skipped with all they
    // contain, the header's members may each be null or absent, and a v of 3 is accepted.
    const Case cases[] = {
        {op_with("seq", "null"), false},
        {op_with("seq", ""), false},
        {op_with("extra", R"({"nested":[1,{"x":null}]})"), true},
        {op_with("hdr", R"({"patch_keys":null,"name":null,"forbids":null})"), true},
        {op_with("hdr", R"({"forbids":false})"), true},
        {op_with("v", "3"), true},
    };
    for (const auto& c : cases) {
        auto read = read_op_text(c.text);
        ASSERT_TRUE(read) << c.text << "\n" << read.error().message;
        EXPECT_EQ(read->seq.has_value(), c.has_seq) << c.text;
    }
    // A state without chain_heads reads as having none, whereas tables is required, as the refused
    // states further down show.
    auto no_heads = read_snapshot_state(R"({"tables":{},"extra":1})");
    ASSERT_TRUE(no_heads) << no_heads.error().message;
    EXPECT_TRUE(no_heads->chain_heads.empty());
}

TEST(WireRecordsReadTest, MalformedRecordsAreRefused) {
    struct Case {
        std::string text;
        std::string reason;  // without position
    };
    const std::string golden = golden_json("seal_wire_op");
    // A missing member is reported in declaration order: {} lacks v first, and {"v":2} lacks op_id
    // next. The duplicate counter is made by cutting off the golden text's closing brace and
    // adding a member. 4294967296 is 2^32, one more than a u32 holds. An unknown member is refused
    // in hdr though the operation itself skips one, and null is refused for sig though seq allows
    // it.
    const Case cases[] = {
        {op_with("op_id", ""), "missing field `op_id`"},
        {R"({"v":2})", "missing field `op_id`"},
        {"{}", "missing field `v`"},
        // The array form (members in declaration order) must hold all of them.
        {"[1]", "invalid length 1, expected struct WireOp with 16 elements"},
        {"\"op\"", "invalid type: string \"op\", expected struct WireOp"},
        {golden.substr(0, golden.size() - 1) + R"(,"counter":8})", "duplicate field `counter`"},
        {op_with("v", "-1"), "v: invalid value: integer `-1`, expected u32"},
        {op_with("v", "4294967296"), "v: invalid value: integer `4294967296`, expected u32"},
        {op_with("counter", "9223372036854775808"), "counter: invalid value: integer `9223372036854775808`, expected i64"},
        {op_with("counter", "7.0"), "counter: invalid type: floating point `7.0`, expected i64"},
        {op_with("seq", "\"41\""), "seq: invalid type: string \"41\", expected i64"},
        {op_with("kind", "\"move\""), "kind: unknown variant `move`, expected one of `create`, `update`, `delete`, `domain`"},
        {op_with("kind", "\"Update\""), "kind: unknown variant `Update`, expected one of `create`, `update`, `delete`, `domain`"},
        {op_with("hdr", R"({"patch_keys":[],"extra":1})"),
         "hdr.extra: unknown field `extra`, expected one of `patch_keys`, `name`, `forbids`"},
        {op_with("hdr", R"({"name":"a","name":"b"})"), "hdr: duplicate field `name`"},
        {op_with("hdr", "[]"), "hdr: invalid length 0, expected struct Hdr with 3 elements"},
        {op_with("hdr", "true"), "hdr: invalid type: boolean `true`, expected struct Hdr"},
        {op_with("hdr", R"({"forbids":1})"), "hdr.forbids: invalid type: integer `1`, expected a boolean"},
        {op_with("enc", R"({"dek_v":1,"nonce":"x"})"), "enc: missing field `ct`"},
        {op_with("enc", R"({"dek_v":-1,"nonce":"x","ct":"y"})"), "enc.dek_v: invalid value: integer `-1`, expected u32"},
        {op_with("enc", "7"), "enc: invalid type: integer `7`, expected struct Enc"},
        {op_with("sig", "null"), "sig: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = read_op_text(c.text);
        ASSERT_FALSE(read) << c.text;
        // The path before the colon is compared too, so a right reason given for the wrong member
        // fails.
        EXPECT_EQ(util::json::without_position(read.error().message), c.reason) << c.text;
    }

    // These texts go straight to the reader. The "trailing characters" case therefore shows that
    // read_snapshot_envelope checks the end of the text itself, unlike read_wire_op.
    const Case snapshot_cases[] = {
        {R"({"dek_v":1,"nonce":"n","ct":"c","device_id":"d"})", "missing field `sig`"},
        {R"({"dek_v":1,"dek_v":1,"nonce":"n","ct":"c","device_id":"d","sig":"s"})", "duplicate field `dek_v`"},
        {R"({"dek_v":1,"nonce":"n","ct":"c","device_id":"d","sig":"s"} x)", "trailing characters"},
        {"null", "invalid type: null, expected struct SnapshotEnvelope"},
    };
    for (const auto& c : snapshot_cases) {
        auto read = read_snapshot_envelope(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(util::json::without_position(read.error().message), c.reason) << c.text;
    }
    // Table names and row members are free-form keys, yet a repeated one is refused at either
    // level instead of the later value replacing the earlier. The path leads down to the row, as
    // in "tables.t[0]".
    const Case state_cases[] = {
        {R"({"chain_heads":{}})", "missing field `tables`"},
        {R"({"tables":{"t":[],"t":[]}})", "tables: duplicate field `t`"},
        {R"({"tables":{"t":{}}})", "tables.t: invalid type: map, expected a sequence"},
        {R"({"tables":{"t":[{"a":1,"a":2}]}})", "tables.t[0]: duplicate field `a`"},
        {R"({"tables":{},"chain_heads":{"d":1}})", "chain_heads.d: invalid type: integer `1`, expected a string"},
        {R"({"tables":[]})", "tables: invalid type: sequence, expected a map"},
    };
    for (const auto& c : state_cases) {
        auto read = read_snapshot_state(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(util::json::without_position(read.error().message), c.reason) << c.text;
    }
}

}  // namespace
}  // namespace kestrune::sync::wire
