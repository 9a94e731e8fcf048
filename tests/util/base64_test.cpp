// Byte values in sync records have exactly one accepted text, so a received value cannot be
// altered in transit without the decoder noticing.
#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace kestrune::util::base64 {
namespace {

TEST(StandardBase64Test, EncodesWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xfb\xff\xfe", 3), "+//+"},
        {std::string(32, '\0'), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
}

TEST(StandardBase64Test, RefusesEveryNonCanonicalText) {
    for (const char* text : {"Zg", "Zg=", "Zm8", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v ", " Zm9v",
                             "Zm9v\n", "-_8=", "Zm9vYg=", "Zm9vYg==="}) {
        EXPECT_FALSE(decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace kestrune::util::base64
