// Reading the gateway's event stream across network reads: characters and blocks cut anywhere,
// the fields a block keeps, and what gateway text can never do to the page's stream.
#include "services/assistant/event_relay.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::assistant {
namespace event_relay_test {

std::vector<RelayedEvent> feed_all(EventBlockReader& reader, const std::vector<std::string>& reads) {
    std::vector<RelayedEvent> events;
    for (const auto& read : reads) EXPECT_TRUE(reader.feed(read, events));
    return events;
}

TEST(EventRelayTest, ACharacterCutBetweenTwoReadsArrivesWhole) {
    // "é" is C3 A9; the first read ends after C3.
    EventBlockReader reader;
    auto events = feed_all(reader, {"event: token\ndata: h\xC3", "\xA9llo\n\n"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "h\xC3\xA9llo");
    EXPECT_EQ(events[0].name, "token");

    // A four-byte character cut after each of its bytes.
    EventBlockReader emoji;
    events = feed_all(emoji, {"data: \xF0", "\x9F", "\x98", "\x80!\n", "\n"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "\xF0\x9F\x98\x80!");

    // Bytes that are no UTF-8 become one U+FFFD each, wherever the read ends.
    EventBlockReader broken;
    events = feed_all(broken, {"data: a\xFF", "b\xC3(\n\n"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(");
}

TEST(EventRelayTest, BlocksKeepTheirDataLinesAndLastName) {
    struct Case {
        std::string block;
        std::optional<std::string> name;
        std::string data;
    };
    const Case cases[] = {
        {"event: token\ndata: hello", "token", "hello"},
        {"data: one\ndata:two", std::nullopt, "one\ntwo"},
        {"data:   two blanks", std::nullopt, "  two blanks"},
        {"event: a\nevent: b\ndata: x", "b", "x"},
        {"id: 7\nretry: 10\n: comment\ndata: x\r\nevent: e\r", "e\xEF\xBF\xBD", "x"},
        {"data: a\rinjected: x", std::nullopt, "a\xEF\xBF\xBDinjected: x"},
        {"event: e\rdata: x\ndata: y", "e\xEF\xBF\xBD" "data: x", "y"},
    };
    for (const auto& c : cases) {
        auto event = read_event_block(c.block);
        ASSERT_TRUE(event) << c.block;
        EXPECT_EQ(event->name, c.name) << c.block;
        EXPECT_EQ(event->data, c.data) << c.block;
        EXPECT_EQ(event->data.find('\r'), std::string::npos);
    }
    for (const std::string empty : {"", ": only a comment", "event: named\nid: 3"}) {
        EXPECT_FALSE(read_event_block(empty)) << empty;
    }
}

TEST(EventRelayTest, OnlyTwoLineFeedsCloseABlock) {
    EventBlockReader reader;
    std::vector<RelayedEvent> events;
    ASSERT_TRUE(reader.feed("data: a\n", events));
    ASSERT_TRUE(reader.feed("\ndata: b\n\ndata: c", events));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, "a");
    EXPECT_EQ(events[1].data, "b");
    EXPECT_EQ(reader.pending_bytes(), 7u);

    // Blocks separated by CRLF CRLF never close.
    EventBlockReader crlf;
    events.clear();
    ASSERT_TRUE(crlf.feed("data: a\r\n\r\ndata: b\r\n\r\n", events));
    EXPECT_TRUE(events.empty());
}

TEST(EventRelayTest, UnclosedTextOverTheCapEndsTheReading) {
    EventBlockReader reader(64);
    std::vector<RelayedEvent> events;
    EXPECT_TRUE(reader.feed("data: kept\n\n" + std::string(60, 'x'), events));
    EXPECT_FALSE(reader.feed(std::string(10, 'y'), events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "kept");
}

TEST(EventRelayTest, ErrorDataIsCompactWithCodeBeforeMessage) {
    EXPECT_EQ(error_event_data("STREAM_ERROR", "Connection \"interrupted\""),
              R"({"error":{"code":"STREAM_ERROR","message":"Connection \"interrupted\""}})");
}

}  // namespace event_relay_test
}  // namespace kestrune::services::assistant
