// The page generator's parts: how an asset is typed, which inline scripts a page's policy must
// hash, and how a folder that is not a built page is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "asset_folder.hpp"
#include "content_type.hpp"
#include "cpp_emitter.hpp"
#include "inline_scripts.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::embed_assets {
namespace {

using namespace std::string_view_literals;

TEST(ContentTypeTest, SignatureFirstThenExtension) {
    struct Case {
        std::string_view key;
        std::string_view bytes;
        std::string_view type;
    };
    // Texts containing a zero byte carry the sv suffix; without it the view would end at the first
    // zero. "\x00" and "asm" are separate literals because a hex escape takes every hex digit
    // after it, and the "a" would be swallowed. RIFF alone does not decide: bytes 8 to 11 must be
    // WEBP, so the WAVE file falls through to the default.
    const Case cases[] = {
        // Signatures decide over the name.
        {"/splash-dark.jpg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
        {"/assets/photo.png", "\xFF\xD8\xFF\xDBrest", "image/jpeg"},
        {"/assets/codicon.ttf", "\x00\x01\x00\x00\x00\x0A"sv, "application/font-sfnt"},
        {"/assets/font.woff2", "wOF2\x00\x01"sv, "font/woff2"},
        {"/icon.png", "\x89PNG\r\n\x1A\n...", "image/png"},
        {"/anim.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
        {"/sound.wav", "RIFF\x10\x00\x00\x00WAVEfmt "sv, "application/octet-stream"},
        {"/assets/engine.wasm", "\x00" "asm\x01\x00\x00\x00"sv, "application/wasm"},
        {"/notes.txt", "  <!DOCTYPE html>\n<html>", "text/html"},
        {"/notes.txt", "<p>hello</p>", "text/html"},
        // A text merely starting with "<" is not markup: the extension decides.
        {"/notes.txt", "<paragraph>", "text/plain"},
        {"/assets/index.css", ":root{}", "text/css"},
        {"/assets/index.js", "export{}", "text/javascript"},
        {"/assets/worker.mjs", "export{}", "text/javascript"},
        {"/manifest.json", "{}", "application/json"},
        {"/LICENSE", "MIT", "application/octet-stream"},
        {"/assets/archive.tar", "data", "application/octet-stream"},
        {"/.hidden", "data", "application/octet-stream"},
        // An SVG is never sniffed: its leading comment would read as HTML.
        {"/logo.svg", "<!-- mark -->\n<svg/>", "image/svg+xml"},
        // Pages are HTML whatever they hold.
        {"/index.html", "\xFF\xD8\xFF", "text/html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key << " " << c.bytes;
    }
}

TEST(InlineScriptsTest, OnlyScriptsWithoutSrcInDocumentOrder) {
    // The ">" inside the quoted data-x value must not end the tag, and "</SCRIPT >" must close it
    // despite the capitals and the space. data-src is not src, so third() counts as inline, while
    // an unquoted src still rules a script out.
    const std::string_view page =
        "<!doctype html><html><head>"
        "<script>first()</script>"
        "<script type=\"module\" src=\"/assets/index.js\"></script>"
        "<!-- <script>commented()</script> -->"
        "<SCRIPT data-x='a > b'>second()</SCRIPT >"
        "<scripted>not a script</scripted>"
        "<script data-src=\"x\">third()</script>"
        "<script src=x.js>ignored()</script>"
        "<script></script>"
        "</head></html>";
    // The empty script stays in the list as an empty text and is not dropped.
    const std::vector<std::string_view> expected{"first()", "second()", "third()", ""};
    EXPECT_EQ(inline_scripts(page), expected);
}

TEST(InlineScriptsTest, UnclosedScriptYieldsNothing) {
    EXPECT_TRUE(inline_scripts("<script>never closed").empty());
    // Here the tag itself never ends, because its attribute's quote is still open.
    EXPECT_TRUE(inline_scripts("<script type=\"a").empty());
    EXPECT_TRUE(inline_scripts("").empty());
}

TEST(HashSourceTest, Sha256OfTheExactBytes) {
    // Known digests: the empty text and "abc".
    EXPECT_EQ(hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // The single quotes belong to the result, as a Content-Security-Policy source is written with
    // them.
    EXPECT_EQ(hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(EscapeLiteralTest, EscapesEverythingACompilerCouldMisread) {
    EXPECT_EQ(escape_literal("plain text"), "plain text");
    // Octal escapes always have three digits, so a following digit stays a character.
    EXPECT_EQ(escape_literal("\x00"
                             "1"sv),
              "\\0001");
    EXPECT_EQ(escape_literal("\"\\?\n\x7F\xFF"), "\\042\\134\\077\\012\\177\\377");
}

class PackFolderTest : public ::testing::Test {
protected:
    // Creates the parent folders first, since opening a file does not. The temporary stream closes
    // at the end of its statement, so the bytes are on disk before pack_folder reads them.
    void write(const std::string& relative, std::string_view bytes) {
        const auto path = folder_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    testing::TempFolder folder_{"embed"};
};

TEST_F(PackFolderTest, RefusesWhatIsNotABuiltPage) {
    auto missing = pack_folder(folder_.path() / "nowhere", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("is not a folder"), std::string::npos);

    // Now the folder exists and holds a file, so the refusal can only come from the missing
    // index.html.
    write("assets/app.js", "run()");
    auto no_page = pack_folder(folder_.path(), {});
    ASSERT_FALSE(no_page.has_value());
    EXPECT_NE(no_page.error().find("has no index.html"), std::string::npos);
}

TEST_F(PackFolderTest, SortsKeysByteWiseAndHashesOnlyScripts) {
    write("index.html", "<script>boot()</script>");
    write("b.js", "b()");
    write("B.css", "b{}");
    write("a/z.js", "z()");
    write("a-b.txt", "x");
    // Five files shared among three workers: the order of the result must not depend on which one
    // finishes first.
    auto packed = pack_folder(folder_.path(), {.quality = 5, .workers = 3});
    ASSERT_TRUE(packed.has_value()) << packed.error();
    std::vector<std::string> keys;
    for (const auto& asset : *packed) keys.push_back(asset.key);
    // Byte order puts "B" (0x42) before "a" (0x61), and "-" (0x2D) before "/" (0x2F), so
    // "/a-b.txt" comes ahead of "/a/z.js".
    EXPECT_EQ(keys, (std::vector<std::string>{"/B.css", "/a-b.txt", "/a/z.js", "/b.js", "/index.html"}));
    for (const auto& asset : *packed) {
        // Compares two truth values: the hash is empty exactly when the key does not end in ".js".
        // Both a missing hash and an unwanted one fail.
        EXPECT_EQ(asset.script_hash.empty(), !asset.key.ends_with(".js")) << asset.key;
    }
    // The sort puts index.html last. Its hash covers only the text between the script tags, not
    // the tags.
    EXPECT_EQ(packed->back().inline_script_hashes, std::vector<std::string>{hash_source("boot()")});
}

}  // namespace
}  // namespace kestrune::embed_assets
