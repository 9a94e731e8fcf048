// The release manifest's verification: minisign signatures made by the real tool over the exact
// bytes, the manifest's shape, and the download-address rule.
#include "updater/release_feed.hpp"

#include <gtest/gtest.h>

#include "support/release_feed_server.hpp"
#include "support/temp_folder.hpp"
#include "updater/base64_text.hpp"
#include "util/base64.hpp"

namespace kestrune::updater {
namespace {

using testing::MinisignKeys;
using testing::release_manifest;

// No port and no CA file are set, so addresses checked against this feed are held to the default
// HTTPS port: `:443` written out passes and `:8443` is refused in the PlatformUrl cases.
const ReleaseFeed kFeed{"releases.example", std::nullopt, {}};

// Holds two key pairs and one well-formed manifest. `keys_` plays the built-in key, and
// `other_keys_` signs just as correctly but must be turned away, so a refusal there is about whose
// key it is and not about a broken signature.
class ManifestVerification : public ::testing::Test {
protected:
    // Declared first because both key pairs are made in folders below it; members are built in
    // this order and destroyed in reverse, so the folder outlives them.
    testing::TempFolder dir_{"manifest-verify"};
    MinisignKeys keys_{dir_.path() / "keys"};
    MinisignKeys other_keys_{dir_.path() / "other"};
    // The last argument is the archive's signature as the manifest carries it. Verifying the
    // manifest passes it along as text, since no archive exists yet to check it against.
    const std::string manifest_ = release_manifest("1.0.9", "https://releases.example/v1.0.9/kestrune.zip", "c2ln");

    // Folds the result into one string so the tables can compare it directly. A manifest accepted
    // by mistake shows up as "verified" against the expected error, instead of reading an error
    // that isn't there.
    std::string verify_error(std::string_view bytes, std::string_view signature, UpdateChannel channel = UpdateChannel::Prod) {
        auto verified = verify_manifest(bytes, signature, keys_.pubkey_base64(), channel, kFeed);
        return verified ? std::string("verified") : verified.error().display(kFeed);
    }
};

TEST_F(ManifestVerification, AcceptsOnlyAPrehashedSignatureOfTheExactBytesByTheBuiltInKey) {
    // The newline added to the signature must be tolerated, as a signature read from a file
    // usually ends in one. The manifest gets no such leniency: it is signed byte for byte.
    auto verified = verify_manifest(manifest_, keys_.sign(manifest_) + "\n", keys_.pubkey_base64(), UpdateChannel::Prod, kFeed);
    ASSERT_TRUE(verified.has_value()) << verified.error().display(kFeed);
    EXPECT_EQ(verified->version, "1.0.9");

    std::string reindented = manifest_;
    // Two more spaces before one key leave the JSON value as it was and change only the bytes. A
    // verifier that signed or compared the parsed document would wrongly accept this.
    reindented.replace(reindented.find("  \"version\""), 2, "    ");
    struct Case {
        std::string name, bytes, signature, error;
    };
    // The signature passes several gates, and each row stops at another one. `not*base64=` has 11
    // characters and also an illegal `*`; the error names the length, so length is checked before
    // the alphabet. The last row is valid base64 whose content is no minisign file, so it gets
    // past decoding and fails in the minisign parser.
    const Case cases[] = {
        {"re-indented after signing", reindented, keys_.sign(manifest_),
         "manifest signature rejected: The signature verification failed"},
        {"another key", manifest_, other_keys_.sign(manifest_),
         "manifest signature rejected: The signature was created with a different key than the one provided"},
        {"legacy signature", manifest_, keys_.sign(manifest_, true), "manifest signature rejected: Unexpected signature algorithm"},
        {"signature not base64", manifest_, "not*base64=",
         "manifest signature rejected: signature is not base64: length 11 is not a multiple of 4 (padding is required)"},
        {"base64 of no signature file", manifest_, util::base64::encode("hello\n"),
         "manifest signature rejected: Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_error(c.bytes, c.signature), c.error) << c.name;

    // `verify_error` always passes the right key, so this calls `verify_manifest` itself. The
    // parser's message is the same as for a bad signature file; the prefix is what tells a
    // maintainer that the key is at fault.
    auto bad_key = verify_manifest(manifest_, keys_.sign(manifest_), "bm90IGEga2V5", UpdateChannel::Prod, kFeed);
    ASSERT_FALSE(bad_key.has_value());
    EXPECT_EQ(bad_key.error().display(kFeed), "updater pubkey unusable: Invalid encoding in minisign data");
}

TEST_F(ManifestVerification, ASignedManifestMustStillHaveItsShape) {
    struct Case {
        std::string name, bytes, error;
    };
    // A missing key, a wrong type and a top level that is no object end in the same "missing
    // string" error. Platforms are looked at in key order, not text order: `zz` comes first in the
    // text and is bad too, yet `b` is reported. Column 77 counts from 1: the manifest fills 75
    // characters, a space is the 76th, and the second `{` is the 77th.
    const Case cases[] = {
        {"version is a number", R"({"version":109,"platforms":{"a":{"url":"https://releases.example/v1/x"}}})",
         "manifest unusable: missing string `version`"},
        {"top level not an object", "[1]", "manifest unusable: missing string `version`"},
        {"empty platforms", R"({"version":"1.0.9","platforms":{}})", "manifest unusable: missing or empty `platforms`"},
        {"first bad platform by key order", R"({"version":"1.0.9","platforms":{"zz":{},"b":{"url":1},"c":{"url":"https://releases.example/v1"}}})",
         "manifest unusable: platform b has no string `url`"},
        {"a second value after the manifest", R"({"version":"1.0.9","platforms":{"a":{"url":"https://releases.example/v1"}}} {})",
         "manifest unusable: trailing characters at line 1 column 77"},
        {"url on another host", R"({"version":"1.0.9","platforms":{"a":{"url":"https://evil.example/v1/x"}}})",
         "manifest url off releases.example: https://evil.example/v1/x"},
    };
    // Every row is signed by the right key over its own bytes, so the signature passes and the
    // error can only come from the content.
    for (const auto& c : cases) EXPECT_EQ(verify_error(c.bytes, keys_.sign(c.bytes)), c.error) << c.name;
}

TEST(PlatformUrl, StaysOnTheFeedHostUnderTheChannelPath) {
    using Kind = ManifestError::Kind;
    struct Case {
        std::string url;
        UpdateChannel channel;
        // Empty means the address is accepted for that channel.
        std::optional<Kind> refusal;
    };
    // Off-host covers scheme, host, port, user info and text that is no URL; outside-channel
    // covers an address on the right host whose path or tail is not allowed. Prod paths start with
    // `/v`, and `/vendor/` shows that no digit has to follow. `/v1/../../etc/k.zip` also starts
    // that way but resolves to `/etc/k.zip`, so the prefix alone cannot decide. An empty query
    // (`?`) is refused like a fragment.
    const Case cases[] = {
        {"https://releases.example/v1.0.9/k.zip", UpdateChannel::Prod, std::nullopt},
        {"https://RELEASES.example:443/v1.0.9/k.zip", UpdateChannel::Prod, std::nullopt},
        {"https://releases.example/vendor/k.zip", UpdateChannel::Prod, std::nullopt},
        {"https://releases.example/beta/v1.1.0/k.zip", UpdateChannel::Beta, std::nullopt},
        {"https://releases.example:8443/v1/k.zip", UpdateChannel::Prod, Kind::UrlOffHost},
        {"http://releases.example/v1/k.zip", UpdateChannel::Prod, Kind::UrlOffHost},
        {"https://user@releases.example/v1/k.zip", UpdateChannel::Prod, Kind::UrlOffHost},
        {"https://:secret@releases.example/v1/k.zip", UpdateChannel::Prod, Kind::UrlOffHost},
        {"https://releases.example.evil/v1/k.zip", UpdateChannel::Prod, Kind::UrlOffHost},
        {"not a url", UpdateChannel::Prod, Kind::UrlOffHost},
        {"https://releases.example/v1/k%2ezip", UpdateChannel::Prod, Kind::UrlOutsideChannel},
        {"https://releases.example/v1/k.zip?", UpdateChannel::Prod, Kind::UrlOutsideChannel},
        {"https://releases.example/v1/k.zip#x", UpdateChannel::Prod, Kind::UrlOutsideChannel},
        {"https://releases.example/v1/../../etc/k.zip", UpdateChannel::Prod, Kind::UrlOutsideChannel},
        {"https://releases.example/beta/v1/k.zip", UpdateChannel::Prod, Kind::UrlOutsideChannel},
        {"https://releases.example/v1/k.zip", UpdateChannel::Beta, Kind::UrlOutsideChannel},
    };
    for (const auto& c : cases) {
        auto checked = check_platform_url(c.url, c.channel, kFeed);
        if (!c.refusal) {
            EXPECT_TRUE(checked.has_value()) << c.url;
            continue;
        }
        // Stops the whole test here, because reading the error of an accepted address below would
        // be invalid.
        ASSERT_FALSE(checked.has_value()) << c.url;
        EXPECT_EQ(checked.error().kind, *c.refusal) << c.url;
        EXPECT_EQ(checked.error().detail, c.url) << "the error quotes the url as written";
    }
    // A test feed with a port holds addresses to that port.
    const ReleaseFeed test_feed{"localhost", 8443, {}};
    EXPECT_TRUE(check_platform_url("https://localhost:8443/v1/k.zip", UpdateChannel::Prod, test_feed).has_value());
    // Without a port the address means 443, which is not this feed's 8443.
    EXPECT_FALSE(check_platform_url("https://localhost/v1/k.zip", UpdateChannel::Prod, test_feed).has_value());
}

TEST(Base64Text, DecodesOnlyCanonicalPaddedText) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // `aGk=` and `aGl=` differ only in bits that the padding leaves over. Three characters carry
    // 18 bits for 16 bits of data; `k` is 36, ending in 00, while `l` is 37, ending in 01, so the
    // second is not canonical and is refused. The other refusals are missing, misplaced or surplus
    // padding and the URL-safe alphabet.
    const Case cases[] = {
        {"aGk=", "hi"}, {"aGVsbG8=", "hello"}, {"", ""}, {"aGk", std::nullopt}, {"aGl=", std::nullopt},
        {"a=Gk", std::nullopt}, {"aG-_", std::nullopt}, {"aGk==", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = util::base64::decode(c.text);
        EXPECT_EQ(decoded ? std::optional<std::string>(*decoded) : std::nullopt, c.bytes) << c.text;
    }
    // This wrapper accepts whitespace around the text. Its first argument is only the label that
    // begins an error message.
    EXPECT_EQ(*decode_base64_text("pubkey", "  aGk=\n"), "hi");
    // The byte 0xff never occurs in UTF-8, so the base64 step succeeds and the text check after it
    // is the one that fails.
    EXPECT_EQ(decode_base64_text("signature", util::base64::encode("\xff")).error().to_string(),
              "signature is not utf-8: invalid UTF-8 sequence");
}

}  // namespace
}  // namespace kestrune::updater
