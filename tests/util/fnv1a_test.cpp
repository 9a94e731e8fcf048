// FNV-1a 64 against the published test vectors: a pick keyed by it must not move between builds.
#include "util/fnv1a.hpp"

#include <gtest/gtest.h>

namespace kestrune::util {
namespace {

TEST(Fnv1a64, MatchesThePublishedVectors) {
    const struct {
        const char* bytes;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(fnv1a64(c.bytes), c.hash) << '"' << c.bytes << '"';
    // Bytes above 0x7F hash as unsigned octets, whatever the sign of char.
    EXPECT_EQ(fnv1a64("\xff"), (kFnv1a64Basis ^ 0xffULL) * kFnv1a64Prime);
}

}  // namespace
}  // namespace kestrune::util
