// The claims, judgement packet and shadow packet texts: members, order and what is never left out.
#include "services/receipt/packet_forms.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::packet_forms_test {

// The notes are optional: absent, the member is left out; present but empty, it is written as "".
// Comparing the whole text also fixes the order of the members, here and in the tests below.
TEST(PacketFormsTest, ClaimsWriteNotesOnlyWhenGiven) {
    EXPECT_EQ(serialize_claims({}), R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[]})");
    Claims claims{{"src/a.rs"}, {"package-lock.json"}, {{"AC1", "tests pass"}}, ""};
    EXPECT_EQ(serialize_claims(claims),
              R"({"files_touched":["src/a.rs"],"out_of_scope":["package-lock.json"],)"
              R"("acceptance_evidence":[{"criterion":"AC1","evidence":"tests pass"}],"notes":""})");
}

// Empty texts, lists and maps are written as "", [] and {}, so a reader finds the same top-level
// members in each packet.
TEST(PacketFormsTest, JudgementPacketKeepsEmptyMembers) {
    ZerkPacket packet{"turn-1", "r1", {"T1 Login", "", "", ""}, {}, {}, {}};
    EXPECT_EQ(serialize_zerk_packet(packet),
              R"({"turn_id":"turn-1","receipt_id":"r1","ticket":{"name":"T1 Login","spec":"",)"
              R"("acceptance_criteria":"","constraints":""},"commits":[],"unexplained":[],"criteria":{}})");

    packet.commits = {"abc fix"};
    // Two kinds of absence. A commit without a diff keeps its change object and writes
    // "diff":null, while a path without any change drops the whole "change" member.
    packet.unexplained = {{"src/a.rs", "modified", PacketChange::Commit{"fix", ""}}, {"b.rs", "added", std::nullopt}};
    // Given out of order on purpose. The keys are written in byte order, where upper case precedes
    // lower case: AC2, a, b.
    packet.criteria = {{"b", "second"}, {"AC2", "upper"}, {"a", "first"}};
    EXPECT_EQ(serialize_zerk_packet(packet),
              R"({"turn_id":"turn-1","receipt_id":"r1","ticket":{"name":"T1 Login","spec":"",)"
              R"("acceptance_criteria":"","constraints":""},"commits":["abc fix"],"unexplained":[)"
              R"({"path":"src/a.rs","status":"modified","change":{"commit_message":"fix","diff":null}},)"
              R"({"path":"b.rs","status":"added"}],"criteria":{"AC2":"upper","a":"first","b":"second"}})");
}

// Unlike the optional change of the judgement packet, a missing explanation is written as null, so
// each touched path keeps both members.
TEST(PacketFormsTest, ShadowPacketWritesNullForAnUnexplainedPath) {
    ShadowPacket packet{"s1", "r1", {"n", "s", "a", "c"}, {"intent"}, {}, {{"a.rs", "claimed"}, {"b.rs", std::nullopt}},
                        {"test file deleted"}};
    EXPECT_EQ(serialize_shadow_packet(packet),
              R"({"turn_id":"s1","receipt_id":"r1","ticket":{"name":"n","spec":"s","acceptance_criteria":"a",)"
              R"("constraints":"c"},"intents":["intent"],"commits":[],"touched":[{"path":"a.rs","explained_by":"claimed"},)"
              R"({"path":"b.rs","explained_by":null}],"facts":["test file deleted"]})");
}

}  // namespace kestrune::services::receipt::packet_forms_test
