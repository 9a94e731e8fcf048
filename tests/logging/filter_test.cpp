#include "logging/filter.hpp"

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"

namespace kestrune::logging {
namespace {

struct Probe {
    Level level;
    const char* target;
    bool kept;
};

void expect_probes(const Filter& filter, std::initializer_list<Probe> probes, const std::string& context) {
    for (const auto& p : probes) {
        EXPECT_EQ(filter.enabled(p.level, p.target), p.kept)
            << context << ": " << level_name(p.level) << " " << p.target;
    }
}

TEST(FilterTest, DefaultKeepsOurInfoAndOthersWarn) {
    expect_probes(Filter::default_filter(),
                  {
                      {Level::Info, "kestrune_lib::db", true},
                      {Level::Info, "kestrune::frontend", true},
                      {Level::Info, "kestrune", true},
                      {Level::Info, "kestrune_lib::api::request_log", true},
                      {Level::Debug, "kestrune_lib::db", false},
                      {Level::Trace, "kestrune::frontend", false},
                      {Level::Info, "libgit2", false},
                      {Level::Warn, "libgit2", true},
                      {Level::Error, "sentry", true},
                      {Level::Info, "kestrel", false},  // shares only "kestr"
                      {Level::Debug, "other", false},
                  },
                  "default");
}

struct ParseCase {
    const char* directives;
    std::vector<Probe> probes;
};

TEST(FilterTest, ParsedDirectivesReplaceTheDefault) {
    const ParseCase cases[] = {
        {"debug", {{Level::Debug, "anything", true}, {Level::Trace, "kestrune_lib::db", false}}},
        {"kestrune_lib::db=trace",
         {{Level::Trace, "kestrune_lib::db::lock", true},
          {Level::Info, "kestrune_lib::api", false},  // no bare level: ERROR only
          {Level::Error, "other", true},
          {Level::Warn, "other", false}}},
        {"warn,kestrune_lib::db=debug,kestrune_lib::db::lock=off",
         {{Level::Debug, "kestrune_lib::db::conn", true},
          {Level::Error, "kestrune_lib::db::lock", false},  // the longest prefix wins
          {Level::Warn, "kestrune_lib::api", true},
          {Level::Info, "kestrune_lib::api", false}}},
        {" INFO , kestrune=Trace ,", {{Level::Trace, "kestrune_lib::x", true}, {Level::Info, "x", true}, {Level::Debug, "x", false}}},
        {"off", {{Level::Error, "kestrune_lib::x", false}}},
        {"a=info,a=error", {{Level::Warn, "a", false}, {Level::Error, "a", true}}},  // later directive wins
    };
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.directives);
        ASSERT_TRUE(filter) << c.directives;
        for (const auto& p : c.probes) {
            EXPECT_EQ(filter->enabled(p.level, p.target), p.kept) << c.directives << ": " << level_name(p.level) << " " << p.target;
        }
    }
}

TEST(FilterTest, AnyUnparsableDirectiveRejectsTheWhole) {
    for (const char* bad : {"verbose", "info,bogus", "kestrune_lib::db=loud", "=info", "a b=info", "kestrune=", "a=b=c",
                            "info,target{span}=debug"}) {
        EXPECT_FALSE(Filter::parse(bad)) << bad;
    }
}

TEST(FilterTest, EnvOverrideIsUsedOnlyWhenItParses) {
    testing::ScopedEnv env;
    env.set(std::string(kFilterVariable), "debug");
    EXPECT_TRUE(Filter::from_env().enabled(Level::Debug, "other"));

    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("debug,nonsense"),
                                             std::optional<std::string>("debug,x=\xff\xfe")}) {
        env.set(std::string(kFilterVariable), value);
        expect_probes(Filter::from_env(),
                      {{Level::Info, "kestrune_lib::x", true}, {Level::Debug, "kestrune_lib::x", false}, {Level::Info, "other", false},
                       {Level::Warn, "other", true}},
                      value.value_or("<unset>"));
    }
}

}  // namespace
}  // namespace kestrune::logging
