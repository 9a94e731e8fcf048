#include "services/redaction/upload_hygiene.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/redaction/upload_paths.hpp"

namespace kestrune::services::redaction {
namespace {

TEST(CleanRelPath, NormalisesSeparatorsAndRefusesEscapes) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"src/main.cpp", "src/main.cpp"},
        {"dir\\sub\\", "dir/sub/"},
        {"./a//b/./c", "a/b/c"},
        {"/etc/passwd", std::nullopt},
        {"\\server\\share", std::nullopt},
        {"c:/x", std::nullopt},
        {"a/b:c", std::nullopt},
        {"a/../b", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"././/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(clean_rel_path(c.path), c.expected);
    }
}

TEST(SensitiveUploadPath, CredentialAndKeyFilesAreRefusedTemplatesAreNot) {
    const char* sensitive[] = {
        ".env", ".env.local", ".ENV.Local", "Config/.Env", ".env.example.local", "prod.env", ".dev.vars",
        ".dev.vars.production", ".npmrc", "home/u/.netrc", "kubeconfig", ".kube/config", ".docker/config.json",
        "secrets/app.yaml", "a\\Secrets\\b.txt", "secrets.yaml", "credentials.json", "id_rsa", "id_rsa.pub",
        "keys/id_ed25519.pub", "server.PEM", "tls.key", "main.tfvars.json", "terraform.tfstate.backup",
        ".git", ".git/config", "sub/.git/HEAD", "serviceaccountkey.json", "/abs/path/.pgpass", ".yarnrc.yml",
    };
    const char* allowed[] = {
        ".env.example", ".env.sample", ".env.template", "example.env", "template.env", ".dev.vars.example",
        "secrets", "config", "config.json", ".kube/config.yaml", "docker/config.json", "my-serviceaccountkey.json",
        "src/keyboard.cpp", "docs/.gitignore.md", ".github/workflows/ci.yml", "", "./",
    };
    for (const char* path : sensitive) EXPECT_TRUE(is_sensitive_upload_path(path)) << path;
    for (const char* path : allowed) EXPECT_FALSE(is_sensitive_upload_path(path)) << path;
}

TEST(ScrubForUpload, AddressPasswordsAndBearerValuesGoAfterSecretRedaction) {
    struct Case {
        std::string input;
        std::string expected;
        Redactions redactions;
    };
    const std::string bearer = "abcDEF123456789_.~+/=";
    const Case cases[] = {
        {"Authorization: Bearer " + bearer, "Authorization: Bearer [REDACTED:bearer_token]", {{"bearer_token", 1}}},
        {"bearer short123", "bearer short123", {}},
        {"https://bob:pa55@example.com/x", "https://bob:[REDACTED:url_userinfo_password]@example.com/x",
         {{"url_userinfo_password", 1}}},
        // The database rule runs first and owns this one.
        {"postgres://bob:pa55@db/x", "postgres://bob:[REDACTED:connection_string_password]@db/x",
         {{"connection_string_password", 1}}},
        {"ftp://[REDACTED:jwt]:pw@h", "ftp://[REDACTED:jwt]:pw@h", {}},
        {"token: Bearer eyJhbGciOiJIUzI1.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4", "token: Bearer [REDACTED:jwt]",
         {{"jwt", 1}}},
        {R"(db_password = "hunter2hunter2" ghp_)" + std::string(36, 'a'),
         R"(db_password = "[REDACTED:generic_assignment]" [REDACTED:github_token])",
         {{"generic_assignment", 1}, {"github_token", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RedactionOutcome outcome = scrub_for_upload(c.input);
        EXPECT_EQ(outcome.text(), c.expected);
        EXPECT_EQ(outcome.redactions(), c.redactions);
    }
    const std::string clean = "plain text";
    EXPECT_EQ(scrub_for_upload(clean).text().data(), clean.data());
}

TEST(HygienicUploadFile, RefusedPathsGiveNothingAndContentIsScrubbed) {
    EXPECT_FALSE(hygienic_upload_file(".env.local", "A=1").has_value());
    EXPECT_FALSE(hygienic_upload_file("../outside.txt", "x").has_value());
    EXPECT_FALSE(hygienic_upload_file("app\\.git\\config", "x").has_value());

    auto file = hygienic_upload_file("src\\client.ts", "fetch(u, {headers: {Authorization: 'Bearer abcdefghijklmnop1'}})");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path, "src/client.ts");
    EXPECT_EQ(file->content, "fetch(u, {headers: {Authorization: 'Bearer [REDACTED:bearer_token]'}})");
    EXPECT_EQ(file->redactions, (Redactions{{"bearer_token", 1}}));
}

TEST(RedactUploadSnippet, BuildsTheCallersObjectAndLogsOnlyCounts) {
    const SnippetShape shape{"scan", "file", "text"};
    logging::Capture capture;

    EXPECT_FALSE(redact_upload_snippet(shape, ".env", "SECRET=1").has_value());
    auto plain = redact_upload_snippet(shape, "./a.txt", "hello");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->dump(), R"({"file":"a.txt","text":"hello"})");
    EXPECT_TRUE(capture.find("upload snippet redacted").empty());

    auto scrubbed = redact_upload_snippet(shape, "b.txt", "pwd=abcd bearer abcdefghijklmnop1");
    ASSERT_TRUE(scrubbed.has_value());
    EXPECT_EQ(scrubbed->dump(),
              R"({"file":"b.txt","text":"pwd=[REDACTED:generic_assignment] bearer [REDACTED:bearer_token]"})");
    const auto events = capture.find("upload snippet redacted");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, logging::Level::Debug);
    EXPECT_EQ(events[0].target, kUploadHygieneLogTarget);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(events[0], "feature")), "scan");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(events[0], "redactions")),
              R"({"bearer_token": 1, "generic_assignment": 1})");
}

}  // namespace
}  // namespace kestrune::services::redaction
