// Variable names of dotenv texts, read one at a time.
#include "services/receipt/env_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::services::receipt::env_keys_test {
namespace {

std::vector<std::string> all_keys(std::string_view text) {
    std::vector<std::string> keys;
    while (const auto key = next_env_key(text)) keys.emplace_back(*key);
    return keys;
}

TEST(NextEnvKey, YieldsTheTrimmedTextBeforeTheFirstEquals) {
    const struct {
        std::string_view text;
        std::vector<std::string> keys;
    } cases[] = {
        {"", {}},
        {"A=1", {"A"}},
        {"A=1\nB=2\n", {"A", "B"}},
        {"A=1\r\nB=x=y\r\n", {"A", "B"}},
        {"# C=3\n  # D=4\n\n   \nnoequals\n", {}},
        {"  PORT = 8080\nexport MODE=dev\n", {"PORT", "export MODE"}},
        {"=value\n \t= x\n", {"", ""}},
        {"A=1\nA=2\n", {"A", "A"}},
        {"\u00a0NAME\u00a0=1", {"NAME"}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_keys(c.text), c.keys) << c.text;
}

}  // namespace
}  // namespace kestrune::services::receipt::env_keys_test
