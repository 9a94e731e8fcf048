// The project scan over generated trees, once the tree sits in the page cache:
//   BM_ScanProjectMonorepo     a monorepo of 100,000 files: 400 packages under packages/ (a
//                              package.json, a README, two documents and TypeScript sources each),
//                              apps/web with routes, prisma, CI and environment files at the root,
//                              and a node_modules folder of 10,000 more files that every walk prunes
//   BM_ScanProjectMarkdown     20,000 Markdown documents of about 3 KB under docs/ (ten
//                              sections of 2,000 pages) beside a README
// Counters: items and gaps found, read_bytes (what the process read during one scan, from
// /proc/self/io; bounded by the previews' caps, not by the tree's size) and peak_over_start_MiB
// (the resident peak above the resident size at the scan's start).
// Aim: the 100,000-file scan under 5 s.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "process_memory.hpp"
#include "services/scan/project_scanner.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::services::scan::scan_project;

const int kPackages = kestrune::bench::sized(400, 4);
const int kFilesPerPackage = 250;
const int kPrunedFiles = kestrune::bench::sized(10'000, 100);
const int kMarkdownFiles = kestrune::bench::sized(20'000, 100);
constexpr int kMarkdownSections = 10;

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string source_text(int package, int file) {
    std::string text = fmt::format("// module {} of package {}\nimport {{ helper }} from '../util';\n\n", file, package);
    for (int line = 0; line < 30; ++line) {
        text += fmt::format("export function f{}_{}(x: number): number {{ return helper(x) + {}; }}\n", file, line, line);
    }
    return text;
}

std::string markdown_text(std::string_view title, int paragraphs) {
    std::string text = fmt::format("# {}\n\n", title);
    for (int p = 0; p < paragraphs; ++p) {
        text += "The service keeps its state in one table and answers every request from a cache that a background "
                "task refreshes; a miss falls through to the store and fills the cache again.\n\n";
    }
    return text;
}

// packages/pkgN: package.json, README.md, docs/guide.md, docs/design.md and 246 sources in 6 folders.
void write_package(const fs::path& root, int n) {
    const fs::path dir = root / "packages" / fmt::format("pkg{}", n);
    write_file(dir / "package.json",
               fmt::format(R"({{"name":"@mono/pkg{}","version":"1.0.0","dependencies":{{"react":"18.2.0"}},"scripts":{{"build":"tsc"}}}})", n));
    write_file(dir / "README.md", markdown_text(fmt::format("Package {}", n), 8));
    write_file(dir / "docs/guide.md", markdown_text("Guide", 12));
    write_file(dir / "docs/design.md", markdown_text("Design", 12));
    for (int f = 4; f < kFilesPerPackage; ++f) {
        write_file(dir / "src" / fmt::format("m{}", f % 6) / fmt::format("file{}.ts", f), source_text(n, f));
    }
}

const kestrune::testing::TempFolder& monorepo_fixture() {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-scan-mono");
        write_file(folder / "package.json", R"({"name":"mono","private":true,"workspaces":["packages/*","apps/*"]})");
        write_file(folder / "README.md", markdown_text("Monorepo", 20));
        write_file(folder / "ARCHITECTURE.md", markdown_text("Architecture", 20));
        write_file(folder / ".gitignore", "/dist/\n*.log\ncoverage/\n");
        write_file(folder / ".env.example", "DATABASE_URL=postgres://localhost/app\nPORT=3000\n");
        write_file(folder / "prisma/schema.prisma", "model User {\n  id Int @id\n  email String @unique\n}\n");
        write_file(folder / ".github/workflows/ci.yml", "on: push\njobs:\n  test:\n    runs-on: ubuntu-latest\n");
        write_file(folder / "apps/web/package.json",
                   R"({"name":"web","dependencies":{"next":"14.0.0","react":"18.2.0","react-dom":"18.2.0"}})");
        for (int r = 0; r < 20; ++r) {
            write_file(folder / "apps/web/app" / fmt::format("route{}", r) / "page.tsx",
                       "export default function Page() { return null; }\n");
        }
        for (int n = 0; n < kPackages; ++n) write_package(folder.path(), n);
        for (int f = 0; f < kPrunedFiles; ++f) {
            write_file(folder / "node_modules" / fmt::format("dep{}", f / 50) / fmt::format("index{}.js", f % 50),
                       "module.exports = {};\n");
        }
        return folder;
    }();
    return root;
}

const kestrune::testing::TempFolder& markdown_fixture() {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-scan-md");
        write_file(folder / "README.md", markdown_text("Handbook", 10));
        const std::string page = markdown_text("Page", 16);
        const int per_section = kMarkdownFiles / kMarkdownSections;
        for (int s = 0; s < kMarkdownSections; ++s) {
            for (int p = 0; p < per_section; ++p) {
                write_file(folder / "docs" / fmt::format("section{}", s) / fmt::format("page{}.md", p), page);
            }
        }
        return folder;
    }();
    return root;
}

// Bytes this process has read through read(2) and friends so far.
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

void measure_scan(benchmark::State& state, const fs::path& root) {
    std::size_t items = 0;
    std::size_t gaps = 0;
    long long read_bytes = 0;
    long peak_over_start = 0;
    for (auto _ : state) {
        const long start_rss = kestrune::bench::status_kib("VmRSS:");
        kestrune::bench::reset_peak_rss();
        const long long before = bytes_read_so_far();
        auto scan = scan_project(root, {});
        read_bytes = bytes_read_so_far() - before;
        peak_over_start = std::max(peak_over_start, kestrune::bench::status_kib("VmHWM:") - start_rss);
        if (!scan) {
            state.SkipWithError(scan.error().to_string().c_str());
            return;
        }
        items = scan->items.size();
        gaps = scan->gaps.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["gaps"] = static_cast<double>(gaps);
    state.counters["read_bytes"] = static_cast<double>(read_bytes);
    state.counters["peak_over_start_MiB"] = static_cast<double>(peak_over_start) / 1024;
}

void BM_ScanProjectMonorepo(benchmark::State& state) { measure_scan(state, monorepo_fixture().path()); }
BENCHMARK(BM_ScanProjectMonorepo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kestrune::bench::iterations(3));

void BM_ScanProjectMarkdown(benchmark::State& state) { measure_scan(state, markdown_fixture().path()); }
BENCHMARK(BM_ScanProjectMarkdown)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kestrune::bench::iterations(3));

}  // namespace
