#include <gtest/gtest.h>

#include "util/base64url.hpp"

namespace kestrune::util::base64url {
namespace {

TEST(Base64Url, RoundTripsEveryRemainderWithoutPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), std::string(bytes));
    }
}

TEST(Base64Url, RefusesPaddingForeignCharactersAndNonCanonicalTexts) {
    for (std::string_view text : {"Zg==", "Zg=", "+/8", "Zm9v!", "Z", "Zh", "Zm9"}) {
        EXPECT_EQ(decode(text), std::nullopt) << text;
    }
}

TEST(Base64Url, NamesTheFirstFaultOfARefusedText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Zg==", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Z=g", "Invalid symbol 61, offset 1."},
        {"+/8", "Invalid symbol 43, offset 0."},
        {"Zm9/", "Invalid symbol 47, offset 3."},
        {"Zm9v!", "Invalid symbol 33, offset 4."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zh", "Invalid last symbol 104, offset 1."},
        {"Zm9", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, reason] : cases) {
        const auto decoded = decode_explained(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), reason) << text;
    }
    EXPECT_EQ(decode_explained("Zm9vYg"), std::string("foob"));
}

}  // namespace
}  // namespace kestrune::util::base64url
