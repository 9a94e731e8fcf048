// The modules loaded in this process (the program and its shared libraries) as crash reports name
// them: the file name without its folder, the address range its segments occupy, the load base
// that offsets are counted from, and the GNU build id that identifies the exact build.
//
// A `ModuleMap` is a fixed-size value that holds no pointers to the heap, so a fatal-signal handler
// can look addresses up in one taken earlier; `find` is async-signal-safe, `take` is not (it walks
// the loader's list). A folder never enters a map: only file names do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::services::crash_report {

inline constexpr std::size_t kMaxModules = 256;
inline constexpr std::size_t kModuleNameBytes = 64;  // a longer file name is cut
inline constexpr std::size_t kMaxBuildIdBytes = 32;

struct LoadedModule {
    std::uintptr_t base = 0;   // the load bias: a frame's offset is its address minus this
    std::uintptr_t start = 0;  // the lowest address of its loaded segments
    std::uintptr_t end = 0;    // one past the highest
    std::array<char, kModuleNameBytes> name{};  // NUL-terminated file name
    std::array<unsigned char, kMaxBuildIdBytes> build_id{};
    std::size_t build_id_size = 0;

    std::string_view file_name() const { return name.data(); }
    // Lower-case hex of the build id; empty when the module has none.
    std::string build_id_hex() const;
};

class ModuleMap {
public:
    // Replaces the contents with the modules loaded now (at most `kMaxModules`).
    void take();
    // The module whose segments hold `address`, or null. Async-signal-safe.
    const LoadedModule* find(std::uintptr_t address) const;

private:
    std::array<LoadedModule, kMaxModules> modules_{};
    std::size_t count_ = 0;
};

}  // namespace kestrune::services::crash_report
