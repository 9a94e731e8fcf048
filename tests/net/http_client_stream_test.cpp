// The client's streamed read: a success answer handed over piece by piece as its writes arrive, a
// refused one read whole, and a reader that stops early.
#include "net/http_client.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_gateway.hpp"

namespace kestrune::net {
namespace http_client_stream_test {

using namespace std::chrono_literals;
using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// What one read left behind: the final result next to the pieces handed to the body callback, so a
// test can tell which of the two ways a body travelled.
struct Streamed {
    Result<HttpClientResponse> response;
    std::vector<std::string> pieces;
};

Streamed read_streamed(const std::string& url, std::size_t stop_after = 0) {
    // Starts as a failure because the result must hold something before the request runs; the
    // assignment below replaces it.
    Streamed out{fail(AppError::internal("not run")), {}};
    HttpClientRequest request;
    request.url = url;
    request.timeout = 10s;
    // False declines streaming without failing the request: a 401 skips the body callback and its
    // text lands in `response.body`.
    request.on_head = [](int status, const HttpHeaders&) -> Result<bool> { return status >= 200 && status <= 299; };
    request.on_body = [&](std::string_view piece) -> Result<bool> {
        out.pieces.emplace_back(piece);
        // A `stop_after` of 0 reads to the end. Otherwise the callback answers false once that
        // many pieces are in: with 1, the first piece gives 1 < 1, which ends the read.
        return stop_after == 0 || out.pieces.size() < stop_after;
    };
    out.response = http_request(request);
    return out;
}

TEST(HttpClientStreamTest, ASuccessArrivesInItsWritesAndARefusalWhole) {
    StubGateway stub;
    StubReply streamed{200, "", "text/event-stream"};
    streamed.chunks = {"first ", "second ", "third"};
    streamed.chunk_gap = 50ms;
    stub.push(streamed);
    auto success = read_streamed(stub.url() + "/s");
    ASSERT_TRUE(success.response) << success.response.error();
    EXPECT_EQ(success.response->status, 200);
    EXPECT_TRUE(success.response->body.empty());
    std::string joined;
    for (const auto& piece : success.pieces) joined += piece;
    EXPECT_EQ(joined, "first second third");
    // The writes were 50 ms apart, so each came in a read of its own.
    EXPECT_GE(success.pieces.size(), 3u);

    stub.push(StubReply{401, R"({"error":{"message":"token expired"}})"});
    auto refused = read_streamed(stub.url() + "/s");
    ASSERT_TRUE(refused.response) << refused.response.error();
    EXPECT_EQ(refused.response->status, 401);
    EXPECT_EQ(refused.response->body, R"({"error":{"message":"token expired"}})");
    EXPECT_TRUE(refused.pieces.empty());
}

TEST(HttpClientStreamTest, AReaderThatStopsEndsTheReadAsASuccess) {
    StubGateway stub;
    StubReply streamed{200, "", "text/event-stream"};
    streamed.chunks = {"one", "two", "three"};
    streamed.chunk_gap = 50ms;
    stub.push(streamed);
    auto stopped = read_streamed(stub.url() + "/s", 1);
    // Stopping early is the reader's own choice, so the result holds a response and not an error.
    ASSERT_TRUE(stopped.response) << stopped.response.error();
    EXPECT_EQ(stopped.pieces, std::vector<std::string>{"one"});
}

}  // namespace http_client_stream_test
}  // namespace kestrune::net
