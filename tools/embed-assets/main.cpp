// embed-assets: turns the built web page folder into the C++ source of the program's asset table.
//
//   embed-assets [--quality N] [--workers N] <page folder> <output .cpp> <qualified function name>
//
// The output is written to a temporary file beside it and renamed into place, so an interrupted
// build never leaves a half-written source that a later build would compile.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asset_folder.hpp"
#include "cpp_emitter.hpp"

namespace {

constexpr const char* kUsage =
    "usage: embed-assets [--quality 0-11] [--workers N] <page folder> <output .cpp> <qualified function name>\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "embed-assets: %s\n", message.c_str());
    return 1;
}

bool parse_number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::embed_assets::PackOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long value = 0;
        if (arg == "--quality" && i + 1 < argc && parse_number(argv[i + 1], 0, 11, value)) {
            options.quality = static_cast<int>(value);
            ++i;
        } else if (arg == "--workers" && i + 1 < argc && parse_number(argv[i + 1], 1, 64, value)) {
            options.workers = static_cast<unsigned>(value);
            ++i;
        } else if (arg.starts_with("--")) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    auto assets = kestrune::embed_assets::pack_folder(positional[0], options);
    if (!assets) return fail(assets.error());
    if (!write_atomically(positional[1], kestrune::embed_assets::emit_table(*assets, positional[2]))) {
        return fail("cannot write " + positional[1]);
    }
    return 0;
}
