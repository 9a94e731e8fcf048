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

}  // namespace
}  // namespace kestrune::util::base64url
