/*
 * Tables of inputs and results for the functions that trim, normalise and join route and file
 * paths as plain text. Trimming keeps parameters as written, normalising rewrites them to one
 * spelling so that differently written routes compare equal, and the two joins differ in how they
 * treat doubled slashes and dots.
 */
#include "context_engine/topology/route_path.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology {
namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(RoutePathTest, NormalFormSpellsEveryParameterAlike) {
    // Interpolations are replaced before the pieces are looked at: /a/${x}${y} first becomes
    // /a/:param:param, whose last piece starts with a colon and so turns into one :param. Trailing
    // slashes go as a run, which leaves the root path empty.
    const TextCase cases[] = {
        {"/api/projects/${id}/tasks/", "/api/projects/:param/tasks"},
        {"/users/{user_id}", "/users/:param"},
        {"/users/{}", "/users/:param"},
        {"/files/{*rest}", "/files/*"},
        {"/files/*path", "/files/*"},
        {"/a/:id/b", "/a/:param/b"},
        {"x-${n}", "x-:param"},  // :param inside a piece is not a parameter piece
        {"/", ""},
        {"", ""},
        {"/a//b", "/a//b"},  // a doubled slash stays
        {"/a///", "/a"},
        {"/a/${f({x:1})}/b", "/a/:param/b"},  // braces inside an interpolation are counted
        {"/a/${b/c", "/a/:param"},           // an unclosed interpolation drops the rest
        {"/a/{", "/a/{"},
        {"/a/${x}${y}", "/a/:param"},  // the piece now starts with ":"
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_route_template(c.input), c.expected) << c.input;
}

TEST(RoutePathTest, TrimStopsAtTheQueryOutsideInterpolations) {
    // The query is cut before trailing slashes are stripped: /a/?q becomes /a/ and then /a.
    const TextCase cases[] = {
        {"/api/x?y=${a}", "/api/x"},
        {"/api/${q ? 1 : 2}/x/", "/api/${q ? 1 : 2}/x"},
        {"", ""},
        {"/", ""},
        {"/a/${b", "/a/${b"},
        {"/a/${b?c", "/a/${b?c"},  // unclosed: nothing is cut
        {"/a/${ {k:1}?.k }?z", "/a/${ {k:1}?.k }"},
        {"/a/?q", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_route_template(c.input), c.expected) << c.input;
}

TEST(RoutePathTest, JoinPutsOneSlashBetweenThePieces) {
    // An empty piece brings no slash of its own, so an empty prefix and x give x, not /x. Doubled
    // slashes inside the suffix stay.
    const struct {
        std::string_view prefix;
        std::string_view suffix;
        std::string_view expected;
    } cases[] = {
        {"/api/", "/x", "/api/x"},  {"/api", "x", "/api/x"},    {"", "x", "x"},
        {"/api", "/", "/api"},      {"/", "/x", "/x"},          {"/api", "", "/api"},
        {"/api//", "x//y", "/api/x//y"}, {"///", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_route_path(c.prefix, c.suffix), c.expected) << c.prefix << " + " << c.suffix;
    }
}

TEST(RoutePathTest, RelativePathsNeverClimbAboveTheRoot) {
    const struct {
        std::string_view base;
        std::string_view relative;
        // An empty string is the root itself and nullopt a climb past it: from a, one .. gives the
        // first and two give the second. For a/b with ../../c/../d the path empties, gains c,
        // loses it and ends as d.
        std::optional<std::string> expected;
    } cases[] = {
        {"src/a", "../b/./c.ts", "src/b/c.ts"},
        {"src", "../../x", std::nullopt},
        {"", "./x", "x"},
        {"a", "..", ""},
        {"a", "../..", std::nullopt},
        {"", "..", std::nullopt},
        {"/src//a/", "x//y", "src/a/x/y"},
        {"web", "./src/", "web/src"},
        {"a/b", "../../c/../d", "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_relative_path(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
    }
}

}  // namespace
}  // namespace kestrune::context_engine::topology
