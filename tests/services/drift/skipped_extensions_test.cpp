// Which paths name files that are never read as text: the shared test (ASCII case folded) and the
// check's own (extension exactly as written).
#include <gtest/gtest.h>

#include "services/drift/skipped_extensions.hpp"

namespace kestrune::services::drift::skipped_extensions_test {

TEST(SkippedExtensions, FinalComponentAndCase) {
    const struct {
        const char* path;
        bool folded;
        bool as_written;
    } cases[] = {
        {"notes.lock", true, true},
        {"img/logo.PNG", true, false},
        {"a/b/archive.tar.gz", true, true},
        {"a/b.png/readme", false, false},   // only the last component counts
        {"a/b.png/", true, true},           // a trailing separator is no component
        {"a/b.png/.", true, true},
        {"a/..", false, false},
        {".lock", false, false},            // nothing before the dot
        {"dir/.png", false, false},
        {"Makefile", false, false},
        {"trailing.", false, false},
        {"x.woff2", true, true},
        {"x.pngx", false, false},
        {"x\\y.png", true, true},           // "\" is part of a Linux file name
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skipped_file_extensions(c.path), c.folded) << c.path;
        EXPECT_EQ(skipped_extension_as_written(c.path), c.as_written) << c.path;
    }
}

}  // namespace kestrune::services::drift::skipped_extensions_test
