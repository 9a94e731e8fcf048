/*
 * Checks two kinds of value that answers write in their own way: paths, which may hold bytes that
 * are not UTF-8, and ready-made JSON, which goes in unchanged. The path cases compare the text
 * written and the log entry beside it.
 */
#include "api/records/response_values.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::api::records {
namespace {

constexpr std::string_view kPathWarning = "path in an answer is not valid UTF-8; written with replacement characters";

std::string path_json(std::string_view path) {
    util::json::Writer writer;
    write_path(writer, path);
    return writer.take();
}

TEST(PathValueTest, InvalidUtf8IsWrittenLossilyWithAWarning) {
    // A stray byte and a sequence cut short each become one replacement character.
    const struct {
        std::string path;
        std::string json;
        bool warned;
    } cases[] = {
        {"src/main.cpp", R"("src/main.cpp")", false},
        {"docs/r\xC3\xA9sum\xC3\xA9.md", "\"docs/r\xC3\xA9sum\xC3\xA9.md\"", false},
        {"a\"b\\c", R"("a\"b\\c")", false},
        {"bad/\xFF.txt", "\"bad/\xEF\xBF\xBD.txt\"", true},
        {"cut/\xC3", "\"cut/\xEF\xBF\xBD\"", true},
    };
    for (const auto& c : cases) {
        // A new capture for each path, so the count below covers that path alone.
        logging::Capture capture;
        EXPECT_EQ(path_json(c.path), c.json) << c.path;
        const auto warnings = capture.find(kPathWarning);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.path;
        if (c.warned) {
            EXPECT_EQ(warnings[0].level, logging::Level::Warn);
            const auto* field = logging::find_field(warnings[0], "path");
            ASSERT_NE(field, nullptr);
            // The log carries the repaired path: the JSON text less its two quotes, which works
            // because the warned cases hold nothing escaped.
            EXPECT_EQ(std::get<std::string>(*field), c.json.substr(1, c.json.size() - 2));
        }
    }
}

TEST(EmbeddedJsonTest, IsInsertedAsItIsAmongOtherValues) {
    util::json::Writer writer;
    writer.begin_array();
    // Member order, b before a, must survive, as must the 2.0 below.
    write_json(writer, EmbeddedJson{R"({"b":1,"a":[true]})"});
    write_optional(writer, std::optional<EmbeddedJson>{});
    write_optional(writer, std::optional<EmbeddedJson>{EmbeddedJson{"2.0"}});
    writer.end_array();
    EXPECT_EQ(writer.str(), R"([{"b":1,"a":[true]},null,2.0])");
}

}  // namespace
}  // namespace kestrune::api::records
