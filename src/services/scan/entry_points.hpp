// Where a program or package starts: the file names of entry points and the folders they sit in.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrune::services::scan {

// "main", "index" or "app" with one of the source extensions (rs, ts, js, py, go, rb, ex, tsx,
// jsx, exs, java, dart), or "lib.rs"; compared exactly ("Main.java" is no entry point).
bool is_entry_point_name(std::string_view name);

// Whether the file's folder holds a package manifest ("Cargo.toml", "package.json", …, names as
// the file system compares them), is named "src", "bin", "lib" or "cmd", or sits in a folder
// named "cmd".
bool is_entry_point_location(const std::filesystem::path& file);

}  // namespace kestrune::services::scan
