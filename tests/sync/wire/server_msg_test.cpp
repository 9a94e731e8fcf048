// The engine acts on each gateway message as this reader hands it over, so a message must read as
// exactly its kind and members, and every malformed form must end the read with its own text
// rather than be half-read or skipped.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sync/wire/server_msg.hpp"

namespace kestrune::sync::wire {
namespace {

// One complete operation, used both alone in an "op" message and twice in a "backfill". Its op_id
// and seq reappear in the expected texts, so a change here must be made there too.
const std::string kWireOpText =
    R"({"v":2,"op_id":"dev-a:1","project_id":"p1","device_id":"dev-a","counter":1,"kind":"update",)"
    R"("entity":"task","entity_id":"t1","hdr":{"patch_keys":["title"]},)"
    R"("enc":{"dek_v":1,"nonce":"AAAAAAAAAAAAAAAA","ct":"AAAAAAAAAAAAAAAAAAAAAA=="},)"
    R"("actor":"user","actor_detail":"","created_at":"2026-01-01T00:00:00.000Z",)"
    R"("prev_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","sig":"c2ln","seq":7})";

// Turns a message into one line of text, so that a single string comparison checks both which
// variant alternative was chosen and what its members hold. For a whole operation it shows only
// op_id and, in an "op" message, seq.
std::string describe(const ServerMsg& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            // M is the message type without const and reference. With those left on, none of these
            // is_same_v comparisons would match.
            if constexpr (std::is_same_v<M, Backfill>) {
                std::string out = "backfill";
                for (const auto& op : m.ops) out += " " + op.op_id;
                return out;
            } else if constexpr (std::is_same_v<M, Ready>) {
                // "none" stands for an empty epoch, which is how both a missing member and an
                // explicit null must read.
                return "ready " + std::to_string(m.last_seq) + " " + (m.epoch ? std::to_string(*m.epoch) : "none");
            } else if constexpr (std::is_same_v<M, EpochReset>) {
                return "epoch_reset " + std::to_string(m.epoch);
            } else if constexpr (std::is_same_v<M, Ack>) {
                return "ack " + m.op_id + " " + std::to_string(m.seq);
            } else if constexpr (std::is_same_v<M, Reject>) {
                // The quotes make an empty op_id visible, as in "reject '' KEY_RETIRED".
                return "reject '" + m.op_id + "' " + std::string(reject_code_name(m.code));
            } else if constexpr (std::is_same_v<M, Op>) {
                return "op " + m.op.op_id + " seq " + (m.op.seq ? std::to_string(*m.op.seq) : "none");
            } else if constexpr (std::is_same_v<M, Capability>) {
                return "capability " + std::string(sync_capability_name(m.value));
            } else if constexpr (std::is_same_v<M, Presence>) {
                std::string out = "presence";
                for (const auto& user : m.users) out += " " + user;
                return out;
            } else if constexpr (std::is_same_v<M, SnapshotRequest>) {
                return "snapshot_request " + std::to_string(m.upto_seq);
            } else {
                // The remaining alternative is the one with a floor. A new message type without
                // that member stops compiling here until it gets its own branch.
                return "backfill_snapshot " + std::to_string(m.floor);
            }
        },
        message);
}

TEST(ServerMsgReadTest, EveryKindReadsWithItsMembers) {
    struct Case {
        std::string text;
        // What describe must return for the message read from text.
        std::string read;
    };
    // The ack numbers include both ends of the signed 64-bit range, which would lose digits if
    // read as a double. The ack with "users":5 shows that a member of another kind is dropped
    // without a check of its type. The last text puts all four JSON whitespace characters around
    // the message.
    const Case cases[] = {
        {R"({"kind":"backfill","ops":[)" + kWireOpText + "," + kWireOpText + "]}", "backfill dev-a:1 dev-a:1"},
        {R"({"kind":"backfill","ops":[]})", "backfill"},
        {R"({"kind":"ready","last_seq":42})", "ready 42 none"},
        {R"({"kind":"ready","last_seq":42,"epoch":null})", "ready 42 none"},
        {R"({"kind":"ready","last_seq":42,"epoch":3})", "ready 42 3"},
        {R"({"kind":"epoch_reset","epoch":5})", "epoch_reset 5"},
        {R"({"kind":"ack","op_id":"dev-a:1","seq":9})", "ack dev-a:1 9"},
        // The tag may come last; members of other kinds and nested extras are dropped.
        {R"({"op_id":"dev-a:1","seq":9,"kind":"ack"})", "ack dev-a:1 9"},
        {R"({"kind":"ack","extra":{"a":[1,{"b":null}]},"op_id":"x:2","seq":-4,"users":5})", "ack x:2 -4"},
        {R"({"kind":"ack","op_id":"x:1","seq":9223372036854775807})", "ack x:1 9223372036854775807"},
        {R"({"kind":"ack","op_id":"x:1","seq":-9223372036854775808})", "ack x:1 -9223372036854775808"},
        {R"({"kind":"reject","op_id":"","code":"KEY_RETIRED"})", "reject '' KEY_RETIRED"},
        {R"({"kind":"reject","op_id":"a:1","code":"BAD_CHAIN"})", "reject 'a:1' BAD_CHAIN"},
        {R"({"kind":"op","op":)" + kWireOpText + "}", "op dev-a:1 seq 7"},
        {R"({"kind":"capability","value":"maintainer"})", "capability maintainer"},
        {R"({"kind":"presence","users":[]})", "presence"},
        {R"({"kind":"presence","users":["ana","bo"]})", "presence ana bo"},
        {R"({"kind":"snapshot_request","upto_seq":120})", "snapshot_request 120"},
        {R"({"kind":"backfill_snapshot","floor":77})", "backfill_snapshot 77"},
        {" \t\r\n{\"kind\":\"epoch_reset\",\"epoch\":1} \n\r\t ", "epoch_reset 1"},
    };
    for (const auto& c : cases) {
        auto read = read_server_msg(c.text);
        // Must stop the test, because the next line dereferences the result.
        ASSERT_TRUE(read.has_value()) << c.text << "\n" << read.error().message;
        EXPECT_EQ(describe(*read), c.read) << c.text;
    }
}

TEST(ServerMsgReadTest, WireTagNamesTheKind) {
    auto read = read_server_msg(R"({"kind":"snapshot_request","upto_seq":1})");
    ASSERT_TRUE(read.has_value());
    // The tag is worked out from the message already read, and must be the wire spelling with its
    // underscore.
    EXPECT_EQ(server_msg_kind(*read), "snapshot_request");
}

// Builds an ack whose extra member "deep" holds nested arrays. It needs at least 2 levels: with 1
// there would be no value after "deep" and the text would not be JSON.
std::string nested(std::size_t levels) {
    // `levels` counts the message object itself.
    std::string inner;
    // Starts at 1 because the object takes the first level. nested(3) gives "deep":[[]], and
    // nested(127) holds 126 arrays.
    for (std::size_t i = 1; i < levels; ++i) inner += "[";
    for (std::size_t i = 1; i < levels; ++i) inner += "]";
    // An ack has no member "deep", so the depth limit must also hold for values that are read only
    // to be dropped.
    return R"({"kind":"ack","op_id":"a:1","seq":1,"deep":)" + inner + "}";
}

TEST(ServerMsgReadTest, BadFormsFailWithTheirTexts) {
    // Follows "unknown variant" in two of the cases. The order of the names is part of the text,
    // so adding or moving a kind changes it.
    const std::string all_kinds =
        "expected one of `backfill`, `ready`, `epoch_reset`, `ack`, `reject`, `op`, `capability`, `presence`, "
        "`snapshot_request`, `backfill_snapshot`";
    struct Case {
        std::string text;
        std::string starts;  // the failure's text without its position
    };
    // A failure inside a member starts with its path, such as "users[1]: ", while one about the
    // message itself has none. When several members are missing the first one is named: a bare ack
    // lacks op_id and seq but reports op_id. 9223372036854775808 is one more than an i64 holds,
    // and 5.0 is refused although its value is whole. A second "kind" is a duplicate whether or
    // not it agrees with the first.
    const Case cases[] = {
        {R"({"op_id":"a","seq":1})", "missing field `kind`"},
        {R"({"kind":"ack","kind":"ack","op_id":"a","seq":1})", "duplicate field `kind`"},
        {R"({"kind":"ack","op_id":"a","kind":"reject"})", "duplicate field `kind`"},
        {R"({"kind":"Ready","last_seq":1})", "unknown variant `Ready`, " + all_kinds},
        {R"({"kind":"hello","last_seq":1})", "unknown variant `hello`, " + all_kinds},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"("ack")", "invalid type: string \"ack\", expected internally tagged enum ServerMsg"},
        {"null", "invalid type: null, expected internally tagged enum ServerMsg"},
        {"42", "invalid type: integer `42`, expected internally tagged enum ServerMsg"},
        {R"({"kind":"ack"})", "missing field `op_id`"},
        {R"({"kind":"ack","seq":1})", "missing field `op_id`"},
        {R"({"kind":"ack","op_id":"a"})", "missing field `seq`"},
        {R"({"kind":"ack","op_id":"a","op_id":"b","seq":1})", "duplicate field `op_id`"},
        {R"({"kind":"ready"})", "missing field `last_seq`"},
        {R"({"kind":"ack","op_id":"a","seq":9223372036854775808})",
         "seq: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"kind":"ack","op_id":"a","seq":5.0})", "seq: invalid type: floating point `5.0`, expected i64"},
        {R"({"kind":"ack","op_id":"a","seq":"5"})", "seq: invalid type: string \"5\", expected i64"},
        {R"({"kind":"ack","op_id":7,"seq":1})", "op_id: invalid type: integer `7`, expected a string"},
        {R"({"kind":"reject","op_id":"a","code":"bad_sig"})",
         "code: unknown variant `bad_sig`, expected one of `BAD_OP`, `TOO_LARGE`, `NOT_PERMITTED`, `TOO_MANY_OPS`, "
         "`BAD_SIG`, `BAD_CHAIN`, `WRONG_DEVICE`, `KEY_RETIRED`"},
        {R"({"kind":"reject","op_id":"a","code":4})", "code: invalid type: integer `4`, expected variant identifier"},
        {R"({"kind":"capability","value":"owner"})",
         "value: unknown variant `owner`, expected one of `viewer`, `editor`, `maintainer`"},
        {R"({"kind":"presence","users":null})", "users: invalid type: null, expected a sequence"},
        {R"({"kind":"presence","users":["a",1]})", "users[1]: invalid type: integer `1`, expected a string"},
        {R"({"kind":"ready","last_seq":1,"epoch":"x"})", "epoch: invalid type: string \"x\", expected i64"},
        {R"({"kind":"ack","op_id":"a","seq":1} {"kind":"ack"})", "trailing characters"},
        {R"({"kind":"ack","op_id":"a","seq":1}x)", "trailing characters"},
        {nested(128), "recursion limit exceeded"},
        {R"({"kind":"op","op":{"v":2}})", "op: missing field `op_id`"},
        {R"({"kind":"backfill","ops":[{}]})", "ops[0]: missing field `v`"},
    };
    for (const auto& c : cases) {
        auto read = read_server_msg(c.text);
        // Must stop the test when the text was read after all, since a successful result has no
        // error to look at.
        ASSERT_FALSE(read.has_value()) << c.text;
        // The position is cut off so the table need not give a line and column for each text. The
        // next check makes sure the message did carry one.
        EXPECT_EQ(std::string(util::json::without_position(read.error().message)), c.starts) << c.text;
        EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    }
}

TEST(ServerMsgReadTest, NestingUpToTheLimitReads) {
    // One level fewer than the nested(128) refused above, so the two tests together fix the limit
    // from both sides.
    EXPECT_TRUE(read_server_msg(nested(127)).has_value());
}

}  // namespace
}  // namespace kestrune::sync::wire
