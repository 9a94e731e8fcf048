// Dependency manifests: which files are manifests and what each reader takes from them.
#include <gtest/gtest.h>

#include "services/drift/skipped_extensions.hpp"
#include "services/drift/tech_stack_parsers.hpp"

namespace kestrune::services::drift {
namespace {

DependencyMap deps(std::string_view path, std::string_view text) {
    auto parsed = parse_manifest_dependencies(path, text);
    EXPECT_TRUE(parsed.has_value()) << path;
    return parsed.value_or(DependencyMap{});
}

TEST(DependencyManifests, RecognisedByExactFileName) {
    EXPECT_TRUE(is_dependency_manifest("services/api/requirements.txt"));
    EXPECT_TRUE(is_dependency_manifest("a\\build.gradle.kts"));
    EXPECT_FALSE(is_dependency_manifest("Package.json"));
    EXPECT_FALSE(is_dependency_manifest("requirements-dev.txt"));
    EXPECT_FALSE(parse_manifest_dependencies("go.mod", "module x").has_value());
}

TEST(DependencyManifests, CargoSections) {
    const auto map = deps("Cargo.toml",
                          "[package]\nname = 'x'\n"
                          "[DEPENDENCIES]\n"
                          "alpha = { version = '1.0', features = ['derive'] }\n"
                          "beta.workspace = true\n"
                          "gamma = { path = '../gamma' }\n"
                          "delta = 1\n"
                          "python = '3'\n"
                          "Epsilon = \"^0.4\" # comment\n"
                          "zeta.version = '>=2'\n"
                          "[dependencies.alpha]\nversion = '9'\n"
                          "[dev-dependencies]\nalpha = '2.0'\n"
                          "[build-dependencies]\neta = '1'\n");
    EXPECT_EQ(map, (DependencyMap{{"alpha", "2.0"}, {"beta", "*"}, {"gamma", "*"}, {"epsilon", "0.4"}, {"zeta", "2"}}));
}

TEST(DependencyManifests, PackageJson) {
    EXPECT_EQ(deps("web/package.json", R"({"dependencies":{"React":"^18.2.0","w":"workspace:*","n":1},)"
                                       R"("devDependencies":{"react":"18.3.0"}})"),
              (DependencyMap{{"react", "18.3.0"}, {"w", "workspace:*"}}));
    EXPECT_TRUE(deps("package.json", "{not json").empty());
}

TEST(DependencyManifests, PyprojectSectionsWinOverArrays) {
    const auto map = deps("pyproject.toml",
                          "[tool.poetry.dependencies]\npython = '^3.11'\nrequests = '^2.31'\nattrs = '22.0'\n"
                          "[project]\ndependencies = ['attrs>=23.1', 'click']\n"
                          "[project.optional-dependencies]\nb = ['rich==13']\na = ['rich==12', 'pytest']\n");
    EXPECT_EQ(map, (DependencyMap{{"requests", "2.31"}, {"attrs", "22.0"}, {"click", "*"}, {"rich", "12"},
                                  {"pytest", "*"}}));
}

TEST(DependencyManifests, Requirements) {
    EXPECT_EQ(deps("requirements.txt",
                   "# pinned\nrequests[security] >= 2.8.1, == 2.8.* ; python_version < '2.7'\nflask\npkg<2\n"
                   "Django==4.2 --hash=sha256:abc\n-r other.txt\nlib @ https://example.com/lib.zip\n"
                   "git+https://example.com/x.git\n"),
              (DependencyMap{{"requests", "2.8.1"}, {"flask", "*"}, {"pkg", "*"}, {"django", "4.2"}, {"lib", "*"}}));
}

TEST(DependencyManifests, Gradle) {
    EXPECT_EQ(deps("build.gradle",
                   "implementation 'org.sample:widget:31.1-jre'\n"
                   "id('org.example.plugin') version '1.9.0'\n"
                   "// testImplementation \"g:Old:1.0\"\n"
                   "api \"g:n:1.0:sources\"\n"),
              (DependencyMap{{"widget", "31.1-jre"}, {"old", "1.0"}, {"n", "1.0:sources"}}));
}

TEST(DependencyManifests, StripsOneOperator) {
    EXPECT_EQ(strip_version_operator(">=1.0,<2.0"), "1.0,<2.0");
    EXPECT_EQ(strip_version_operator(">= 1.0"), "1.0");
    EXPECT_EQ(strip_version_operator("~>1"), ">1");
    EXPECT_EQ(strip_version_operator("===1"), "1");
    EXPECT_EQ(strip_version_operator("*"), "*");
    EXPECT_EQ(strip_version_operator("latest"), "latest");
}

TEST(SkippedExtensions, BinaryAndLockFilesAreSkipped) {
    EXPECT_TRUE(skipped_file_extensions("Cargo.lock"));
    EXPECT_TRUE(skipped_file_extensions("img/Logo.PNG"));
    EXPECT_FALSE(skipped_file_extensions(".lock"));  // a dot-file has no extension
    EXPECT_FALSE(skipped_file_extensions("package-lock.json"));
    EXPECT_FALSE(skipped_file_extensions("Makefile"));
}

}  // namespace
}  // namespace kestrune::services::drift
