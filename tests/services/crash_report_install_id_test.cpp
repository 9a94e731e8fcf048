// Install ids: which texts count, and that new ones are random and well formed.
#include "services/crash_report/install_id.hpp"

#include <set>

#include <gtest/gtest.h>

namespace kestrune::services::crash_report {
namespace {

TEST(InstallIdTest, OnlyThirtyTwoLowerCaseHexDigitsCount) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcdeF", false},
        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},
        {"", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"0123456789abcdef-123456789abcdef", false},
        {"01234567-89ab-cdef-0123-456789abcdef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_install_id(c.text), c.valid) << c.text;
}

TEST(InstallIdTest, NewIdsAreValidAndDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = new_install_id();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(is_valid_install_id(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(InstallIdTest, TheUserIsTheIdAloneAndSwitchingOffForgetsIt) {
    set_install_id(std::string("0123456789abcdef0123456789abcdef"));
    CRASH_REPORTING_ACTIVE.store(true);
    ASSERT_TRUE(install_id_user().has_value());
    EXPECT_EQ(install_id_user()->id, "0123456789abcdef0123456789abcdef");

    switch_crash_reporting_off();
    EXPECT_FALSE(CRASH_REPORTING_ACTIVE.load());
    EXPECT_EQ(current_install_id(), std::nullopt);
    EXPECT_FALSE(install_id_user().has_value());
}

}  // namespace
}  // namespace kestrune::services::crash_report
