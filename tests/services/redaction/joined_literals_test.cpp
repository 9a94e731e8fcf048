// A string built of literals alone (joined, formatted, filled, continued, escaped) is the one
// literal it makes: the rules read it so, and the marker covers its whole spelling, while code
// that builds a string from a variable, and the text around, stays as written.
#include "services/redaction/joined_literals.hpp"

#include <string>

#include <gtest/gtest.h>

#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::services::redaction {
namespace {

const std::string kKeyHead = std::string("AKIA") + "QWERTYUI";
const std::string kKeyTail = "OPASDF12";
const std::string kTokenHead = std::string("ghp_") + "Xk9Lm2Pq7Rt4Vw8Yz3";
const std::string kTokenTail = "Ab6Cd1Ef5Gh0Ij2Kl7Mn";

TEST(JoinedLiterals, AStringBuiltOfLiteralsIsReadAsTheOneLiteralItMakes) {
    struct Case {
        const char* form;
        std::string text;
        std::string tail;  // what must not be kept
    };
    const Case cases[] = {
        {"join of a list", "key = ''.join(['" + kKeyHead + "', '" + kKeyTail + "'])", kKeyTail},
        {"join of a tuple over lines", "key = \"\".join((\n    \"" + kKeyHead + "\",\n    \"" + kKeyTail + "\",\n))",
         kKeyTail},
        {"percent format", "key = '%s%s' % ('" + kKeyHead + "', '" + kKeyTail + "')", kKeyTail},
        {"percent format of one", "key = 'AKIA%s' % '" + kKeyHead.substr(4) + kKeyTail + "'", kKeyTail},
        {"format method", "token = \"{}{}\".format(\"" + kTokenHead + "\", \"" + kTokenTail + "\")", kTokenTail},
        {"numbered format fields", "token = \"{1}{0}\".format(\"" + kTokenTail + "\", \"" + kTokenHead + "\")", kTokenTail},
        {"f-string with a literal field", "token = f\"" + kTokenHead + "{'" + kTokenTail + "'}\"", kTokenTail},
        {"template literal with a literal field", "const token = `" + kTokenHead + "${'" + kTokenTail + "'}`;", kTokenTail},
        {"toml multi-line basic string continued", "token = \"\"\"\n" + kTokenHead + "\\\n    " + kTokenTail + "\"\"\"",
         kTokenTail},
        {"toml multi-line literal string", "aws_key = '''\n" + kKeyHead + kKeyTail + "'''", kKeyTail},
        {"shell ansi-c string", "export KEY=$'" + kKeyHead + "\\x" + "4F" + kKeyTail.substr(1) + "'", kKeyTail.substr(1)},
        {"shell ansi-c string with octal", "export KEY=$'" + kKeyHead + "\\117" + kKeyTail.substr(1) + "'",
         kKeyTail.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string kept = scrub_for_upload(c.text).into_text();
        EXPECT_EQ(kept.find(c.tail), std::string::npos) << kept;
        EXPECT_NE(kept.find("[REDACTED:"), std::string::npos) << kept;
    }
}

// A value on the line after its key is judged with its key, and the marker takes the value alone:
// the key, the sign, the line break and the indentation stay.
TEST(JoinedLiterals, AValueOnTheLineAfterItsKeyIsJudgedWithItsKey) {
    const std::string value = std::string("Hq4vZ8mK2") + "wRt7Np3";
    struct Case {
        std::string text;
        std::string kept;  // what stands before the value and must stay
    };
    const Case cases[] = {
        {"db_password: >-\n  " + value + "\nother: 1", "db_password: >-\n  "},
        {"db_password: |\n  " + value + "\n", "db_password: |\n  "},
        {"api_key: |-\n  " + value + "\n", "api_key: |-\n  "},
        {"db_password:\n  " + value + "\n", "db_password:\n  "},
        {"stringData:\n  password: >-\n    " + value + "\n", "stringData:\n  password: >-\n    "},
        {"auth:\n  rootPassword: |\n    " + value + "\n", "auth:\n  rootPassword: |\n    "},
        {"db_password = '''\n" + value + "'''", "db_password = '''\n"},
        {"db_password = \"\"\"\n" + value + "\"\"\"", "db_password = \"\"\"\n"},
        {"DB_PASSWORD = (\n    \"" + value + "\"\n)", "DB_PASSWORD = (\n    \""},
        {"{\"db_password\":\n  \"" + value + "\"}", "{\"db_password\":\n  \""},
        {"[db]\npassword =\n  " + value + "\n", "[db]\npassword =\n  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string kept = scrub_for_upload(c.text).into_text();
        EXPECT_EQ(kept.find(value), std::string::npos) << kept;
        EXPECT_TRUE(kept.starts_with(c.kept + "[REDACTED:")) << kept;
    }
    // What a key holds on its next lines that is no value of it stays as written.
    const char* members[] = {
        "db:\n  password: secret_ref\n  user: app\n",
        "if token:\n    return refresh(token)\n",
        "password:\n  - first\n  - second\n",
        "passwords =\n  [a, b]\n",
    };
    for (const char* text : members) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scrub_for_upload(text).into_text(), text);
    }
}

TEST(JoinedLiterals, CodeThatBuildsAStringFromAVariableIsNoLiteral) {
    const char* texts[] = {
        "name = ''.join([first, last])",
        "line = '%s=%s' % (key, value)",
        "msg = f\"hello {user}\"",
        "url = \"{}/{}\".format(base, path)",
        "s = '%d%s' % ('a', 'b')",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(joined_literals_view(text), std::nullopt);
    }
}

}  // namespace
}  // namespace kestrune::services::redaction
