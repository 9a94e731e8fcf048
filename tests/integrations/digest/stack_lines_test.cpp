// The text pieces of the digest: display names of stack terms, blanked control characters, the
// tech stack and constraints sections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/digest/stack_lines.hpp"
#include "integrations/digest/text_forms.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::digest;

// A term that matches a known name as a whole, whatever its case, takes that name's own spelling,
// so TYPESCRIPT gives TypeScript. Other terms get only their first character uppercased: nextJS
// keeps its JS, and typescript-eslint does not count as typescript. The uppercasing works on UTF-8
// characters, not bytes, and can lengthen the text, as sharp s becomes SS. A leading digit and an
// empty term pass through unchanged.
TEST(StackDisplayName, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rust", "Rust"},
        {"nextJS", "NextJS"},
        {"TYPESCRIPT", "TypeScript"},
        {"javaScript", "JavaScript"},
        {"typescript-eslint", "Typescript-eslint"},
        {"\xC3\x9F" "ass", "SSass"},
        {"\xC3\xA9lan", "\xC3\x89lan"},
        {"3d", "3d"},
        {"", ""},
    };
    for (const auto& [term, shown] : cases) EXPECT_EQ(stack_display_name(term), shown) << term;
}

TEST(BlankControlChars, KeepsNamesOnOneLine) {
    // Each blanked character becomes its own space and runs are not collapsed, so the final CR LF
    // leaves two spaces. Soft hyphen, zero width space, line and paragraph separators and the byte
    // order mark count too, while accented letters and the dash stay. A byte that is not valid
    // UTF-8 turns into U+FFFD. The literal is split after \xFF because the b of "byte" would
    // otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\nc\r\n", "a b c  "},
        {"soft\xC2\xADhyphen zero\xE2\x80\x8Bwidth", "soft hyphen zero width"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line para "},
        {"\xEF\xBB\xBFname", " name"},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
    };
    for (const auto& [text, blanked] : cases) EXPECT_EQ(blank_control_chars(text), blanked) << text;
}

std::vector<std::string> stack_lines_of(std::vector<nlohmann::json> entries) {
    StackLineState state;
    state.entries = std::move(entries);
    // The state is all that carries over from one call to the next, so the loop ends only once
    // next_stack_line has used up the entries and returns no line.
    std::vector<std::string> lines;
    while (auto line = next_stack_line(state)) lines.push_back(*line);
    return lines;
}

TEST(StackLines, OneLinePerManifest) {
    struct Case {
        std::string name;
        nlohmann::json entry;
        std::string line;
    };
    // nlohmann reads a brace list made up only of pairs that start with a string as an object and
    // other lists as arrays, so {"next build"} is an array of one command.
    const nlohmann::json web = {{"language", "TypeScript"},
                                {"framework_profile", {{"name", "next.js"}, {"ui_library", "tailwind"}}},
                                {"classified", {{"build", {"next build"}}, {"testing", {"vitest"}}}},
                                {"source", "apps/web/package.json"}};
    // The limit of four commands is shared by both groups: three builds leave room for t1 but not
    // t2. The place in parentheses is the folder of source, so package.json gives "." and
    // /pyproject.toml gives an empty one.
    const std::vector<Case> cases = {
        {"full entry", web, "- **TypeScript** \xE2\x80\x94 Next.js+Tailwind; build: next build; test: vitest (apps/web)\n"},
        {"classified languages", {{"classified", {{"language", {"typescript", 3, "css"}}}}, {"source", "package.json"}},
         "- **TypeScript/Css** (.)\n"},
        {"dependencies mean JavaScript", {{"devDependencies", nlohmann::json::object()}, {"name", "tool"}},
         "- **JavaScript** (tool)\n"},
        {"framework as text", {{"language", "Python"}, {"framework_profile", "django"}, {"source", "/pyproject.toml"}},
         "- **Python** \xE2\x80\x94 Django ()\n"},
        {"bare string", "just text", "- **unknown** (unknown)\n"},
        {"four commands at most",
         {{"language", "Go"}, {"classified", {{"build", {"b1", "b2", "b3", "b4", "b5"}}, {"testing", {"t1"}}}}},
         "- **Go**; build: b1, b2, b3, b4 (unknown)\n"},
        {"builds before tests",
         {{"language", "Go"}, {"classified", {{"build", {"b1", "b2", "b3"}}, {"testing", {"t1", "t2"}}}}},
         "- **Go**; build: b1, b2, b3; test: t1 (unknown)\n"},
        {"a command listed once",
         {{"language", "Go"}, {"classified", {{"build", {"make"}}, {"testing", {"make", "go test"}}}}},
         "- **Go**; build: make; test: go test (unknown)\n"},
        {"empty source falls back to name", {{"language", "C"}, {"source", ""}, {"name", "lib"}}, "- **C** (lib)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(stack_lines_of({c.entry}), std::vector<std::string>{c.line}) << c.name;
    // Equal entries give one line even when another stands between them: three times web and one
    // Go make two.
    EXPECT_EQ(stack_lines_of({web, web, {{"language", "Go"}}, web}).size(), 2u);
}

TEST(StackLines, TechStackSection) {
    nlohmann::json fifteen = nlohmann::json::array();
    for (int i = 0; i < 15; ++i) fifteen.push_back({{"language", "L" + std::to_string(i)}});
    const std::string fifteen_text = tech_stack_text(fifteen.dump());
    // Twelve manifests, L0 to L11, and the closing note make 13 line breaks; 15 - 12 gives its +3.
    EXPECT_EQ(std::count(fifteen_text.begin(), fifteen_text.end(), '\n'), 13);
    EXPECT_TRUE(fifteen_text.starts_with("- **L0** (unknown)\n"));
    EXPECT_TRUE(fifteen_text.ends_with("- **L11** (unknown)\n- _(+3 more manifests \xE2\x80\x94 kestrune_get_project_context)_\n"));

    const nlohmann::json manual_later = {{{"language", "Auto"}}, {{"language", "Manual"}, {"manual", true}}};
    // The manual entry is listed first although it is stored second.
    EXPECT_EQ(tech_stack_text(manual_later.dump()), "- **Manual** (unknown)\n- **Auto** (unknown)\n");

    // An object gives one bullet per key, in key order. An empty version adds no trailing space,
    // and a choice that is not a string is shown as compact JSON.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"b":1,"a":"x"})", "- **a**: x\n- **b**: 1\n"},
        {R"({"language":{"choice":"Postgres","version":""}})", "- **language**: Postgres\n"},
        {R"({"language":{"choice":"Postgres","version":"16"}})", "- **language**: Postgres 16\n"},
        {R"({"language":{"choice":5}})", "- **language**: {\"choice\":5}\n"},
        {"", "_None specified._\n"},
        {"[]", "_None specified._\n"},
        {"{}", "_None specified._\n"},
        {"null", "_None specified._\n"},
        {"42", "_None specified._\n"},
        {"not json", "_None specified._\n"},
    };
    for (const auto& [stored, text] : cases) EXPECT_EQ(tech_stack_text(stored), text) << stored;
}

TEST(ConstraintLines, Table) {
    // A run of line breaks in a pattern becomes one space, while the double space inside a line
    // stays. A pattern with nothing else in it drops the parentheses. An empty plain string still
    // gives a bullet, but a blank constraint field gives none.
    const std::vector<std::pair<nlohmann::json, std::optional<std::string>>> cases = {
        {"No network calls", "- No network calls\n"},
        {"", "- \n"},
        {{{"constraint", "  No eval  "}}, "- No eval\n"},
        {{{"constraint", "No eval"}, {"pattern", " eval\\(\r\n\nnew  Function "}}, "- No eval (pattern: eval\\( new  Function)\n"},
        {{{"constraint", "No eval"}, {"pattern", "\n\n"}}, "- No eval\n"},
        {{{"constraint", "   "}}, std::nullopt},
        {{{"rule", "x"}}, std::nullopt},
        {42, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [constraint, line] : cases) EXPECT_EQ(constraint_text(constraint), line) << constraint.dump();
    // Entries without a line are skipped, and the placeholder appears when none is left.
    EXPECT_EQ(constraints_text(R"([{"rule":1}, 3])"), "_None specified._\n");
    EXPECT_EQ(constraints_text(R"(["a", {"constraint":"b"}])"), "- a\n- b\n");
    // Unlike the tech stack, an object here is not listed by its keys.
    EXPECT_EQ(constraints_text(R"({"a":1})"), "_None specified._\n");
}

}  // namespace
}  // namespace kestrune::testing
