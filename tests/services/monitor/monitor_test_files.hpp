// Small helpers for the monitor tests: writing files and folders into a temporary tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrune::testing {

inline void write_text(const std::filesystem::path& path, std::string_view text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kestrune::testing
