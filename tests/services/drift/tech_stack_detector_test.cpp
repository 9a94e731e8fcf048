// The tech-stack detector: pins read from both tech-stack shapes, compared with readable manifests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/drift/drift_record_json.hpp"
#include "services/drift/tech_stack_detector.hpp"

namespace kestrune::services::drift {
namespace {

using nlohmann::json;

// Checks how version pins are read from a tech stack and compared with manifests. An object maps
// each name to a choice and version; an array holds manifest summaries whose pins may name a
// source manifest. read_tech_stack_pins turns both into pins and unpinned items, and
// detect_tech_stack_drift looks each pin up in its source, or in every manifest when it has none.
// Differences become entries and a missing source becomes a diagnostic. normalize_manifest_path is
// tested on its own.
DependencyManifest tech_manifest(std::string path, DependencyMap dependencies) {
    return DependencyManifest{std::move(path), std::move(dependencies)};
}

TEST(TechStackDetector, PinnedChoiceAgainstRootPackageJson) {
    const auto outcome = detect_tech_stack_drift(json::parse(R"({"frontend":{"choice":"react","version":"18.2.0"}})"),
                                                 {tech_manifest("package.json", {{"react", "17.0.2"}})});
    ASSERT_EQ(outcome.entries.size(), 1u);
    // Comparing the serialized text also fixes the field names, their order and the names used for
    // kind, severity and evidence type.
    EXPECT_EQ(serialize_drift_entries(outcome.entries),
              R"([{"kind":"tech_stack","severity":"high","summary":"react: spec says 18.2.0 but package.json has 17.0.2",)"
              R"("evidence":[{"type":"dependency_version","name":"react","expected":"18.2.0","found":"17.0.2"},)"
              R"({"type":"file","path":"package.json"}],"spec_ref":"tech_stack.frontend"}])");
    EXPECT_EQ(outcome.total, 1u);
    EXPECT_TRUE(outcome.unenforceable.empty());
    EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(TechStackDetector, ShapesThatPinNothing) {
    // Neither a scalar nor an empty container holds an item, so total stays 0 and nothing is
    // listed as unenforceable.
    for (const char* text : {"null", "\"react 18\"", "{}", "[]", "3", "true"}) {
        const auto outcome = detect_tech_stack_drift(json::parse(text), {tech_manifest("package.json", {{"a", "1"}})});
        EXPECT_EQ(outcome, DetectorOutcome{}) << text;
    }
}

TEST(TechStackDetector, ItemsWithoutPinCountAsUnenforceable) {
    // The version of x is the number 2, and only a string counts as a pin. The plain string under
    // ui is not read as a choice.
    const auto outcome = detect_tech_stack_drift(
        json::parse(R"({"db":{"choice":"postgres"},"ui":"react","api":{"version":"1"},"x":{"choice":"y","version":2}})"),
        {});
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_EQ(outcome.total, 4u);
    // The items come out in key order, not in the order written, because nlohmann::json keeps
    // object keys sorted.
    EXPECT_EQ(outcome.unenforceable, (std::vector<UnenforceableItem>{
                                         {"tech_stack.api", "no `choice` field", DriftKind::TechStack},
                                         {"tech_stack.db", "`postgres` has no pinned version", DriftKind::TechStack},
                                         {"tech_stack.ui", "no `choice` field", DriftKind::TechStack},
                                         {"tech_stack.x", "`y` has no pinned version", DriftKind::TechStack},
                                     }));
}

TEST(TechStackDetector, ReadsManifestSummaries) {
    const auto pins = read_tech_stack_pins(json::parse(R"([
        {"source":"./web\\package.json","dependencies":{"vite":"5","React":"18"},"devDependencies":{"ts":"5.4","n":1}},
        {"source":"  ","dependencies":{"serde":"1"}},
        {"dependencies":{"n":1}},
        "not an object"
    ])"));
    // A pin holds the name as written, its lower-case form for lookup, the version, the spec_ref
    // and the source. React precedes vite by byte order, and dependencies come before
    // devDependencies. The source is normalised, a blank one counts as none, and the numeric
    // version of n is dropped without a note.
    EXPECT_EQ(pins.pins, (std::vector<TechStackPin>{
                             {"React", "react", "18", "tech_stack[0].dependencies.React", "web/package.json"},
                             {"vite", "vite", "5", "tech_stack[0].dependencies.vite", "web/package.json"},
                             {"ts", "ts", "5.4", "tech_stack[0].devDependencies.ts", "web/package.json"},
                             {"serde", "serde", "1", "tech_stack[1].dependencies.serde", std::nullopt},
                         }));
    // A summary becomes unpinned only when it yields no pin at all, so the dropped n in the first
    // summary adds no item here.
    EXPECT_EQ(pins.unpinned,
              (std::vector<UnenforceableItem>{
                  {"tech_stack[2]", "manifest summary carries no dependency versions", DriftKind::TechStack},
                  {"tech_stack[3]", "manifest summary carries no dependency versions", DriftKind::TechStack},
              }));
}

TEST(TechStackDetector, PinsWithASourceManifest) {
    const std::vector<DependencyManifest> manifests = {
        tech_manifest("package.json", {{"react", "17.0.0"}}),
        tech_manifest("web/package.json", {{"react", "18.2.0"}, {"vite", "4.0.0"}}),
        tech_manifest("api/package.json", {}),
    };
    // The range ^18 accepts 18.2.0 in web/package.json, and the root manifest's 17.0.0 is not
    // consulted because the pin names its source. vite differs in version, and express is missing
    // from its own manifest.
    const auto outcome = detect_tech_stack_drift(json::parse(R"([
        {"source":"./web\\package.json","dependencies":{"react":"^18","vite":"5.0.0"}},
        {"source":" web/package.json","dependencies":{"react":"18"}},
        {"source":"api/package.json","dependencies":{"express":"4"}}
    ])"),
                                                 manifests);
    ASSERT_EQ(outcome.entries.size(), 2u);
    EXPECT_EQ(outcome.entries[0].summary, "vite: spec says 5.0.0 but web/package.json has 4.0.0");
    EXPECT_EQ(outcome.entries[0].severity, DriftSeverity::High);
    EXPECT_EQ(outcome.entries[0].spec_ref, "tech_stack[0].dependencies.vite");
    // A dependency gone from its source manifest is rated medium, while a differing version is
    // high.
    EXPECT_EQ(outcome.entries[1],
              (DriftEntry{DriftKind::TechStack, DriftSeverity::Medium,
                          "express: spec says 4 but api/package.json no longer declares it",
                          {SpecFieldEvidence{"tech_stack[2].dependencies.express", "express@4", "absent"},
                           FileEvidence{"api/package.json"}},
                          "tech_stack[2].dependencies.express"}));
    // The blank before web/package.json is kept, so the lookup fails and the message shows two
    // spaces. The pin is not reported as drift, since there was nothing to compare it with.
    EXPECT_EQ(outcome.diagnostics, (std::vector<DriftDiagnostic>{{"tech_stack",
                                                                  "source manifest not discovered:  web/package.json",
                                                                  "tech_stack[1].dependencies.react"}}));
    // Each pin counts, not each summary: two, one and one make 4.
    EXPECT_EQ(outcome.total, 4u);
    EXPECT_EQ(outcome.unenforceable,
              (std::vector<UnenforceableItem>{{"tech_stack[1].dependencies.react",
                                               "source manifest not discovered:  web/package.json", DriftKind::TechStack}}));
}

TEST(TechStackDetector, SourcelessPinsVisitEveryManifest) {
    const std::vector<DependencyManifest> manifests = {
        tech_manifest("a/Cargo.toml", {{"serde", "1.0.0"}}),
        tech_manifest("b/Cargo.toml", {}),
        tech_manifest("c/Cargo.toml", {{"serde", "2.0.0"}}),
    };
    const auto outcome = detect_tech_stack_drift(
        json::parse(R"({"json":{"choice":"Serde","version":"1.0.0"},"log":{"choice":"tracing","version":"0.1"}})"),
        manifests);
    // Serde is looked up as serde: a/Cargo.toml agrees, b/Cargo.toml does not declare it and is
    // passed over, and c/Cargo.toml differs. Absence is reported only when no manifest has the
    // dependency, as for tracing, and then once instead of per manifest.
    ASSERT_EQ(outcome.entries.size(), 2u);
    EXPECT_EQ(outcome.entries[0].summary, "Serde: spec says 1.0.0 but c/Cargo.toml has 2.0.0");
    EXPECT_EQ(outcome.entries[0].evidence,
              (std::vector<DriftEvidence>{DependencyVersionEvidence{"Serde", "1.0.0", "2.0.0"}, FileEvidence{"c/Cargo.toml"}}));
    // No single manifest is at fault here, so the evidence names the spec field and no file.
    EXPECT_EQ(outcome.entries[1],
              (DriftEntry{DriftKind::TechStack, DriftSeverity::Medium,
                          "tracing: spec says 0.1 but dep is absent from all 3 manifest(s)",
                          {SpecFieldEvidence{"tech_stack.log", "tracing@0.1", "absent"}}, "tech_stack.log"}));
    // With no manifests the pin still counts as absent, and the count in the summary is 0.
    const auto none = detect_tech_stack_drift(json::parse(R"({"f":{"choice":"react","version":"18"}})"), {});
    ASSERT_EQ(none.entries.size(), 1u);
    EXPECT_EQ(none.entries[0].summary, "react: spec says 18 but dep is absent from all 0 manifest(s)");
}

TEST(TechStackDetector, NormalisesManifestPaths) {
    // Backslashes are turned into slashes before the leading ./ is removed, which is why .\x
    // becomes x. Only one ./ is removed, so ././a keeps the second, and double slashes and leading
    // blanks stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"./web\\package.json", "web/package.json"}, {"././a", "./a"},       {".\\x", "x"},
        {"/abs/Cargo.toml", "/abs/Cargo.toml"},      {"a//B.toml", "a//B.toml"}, {" ./a", " ./a"},
    };
    for (const auto& [path, normalized] : cases) EXPECT_EQ(normalize_manifest_path(path), normalized) << path;
}

}  // namespace
}  // namespace kestrune::services::drift
