#include "main/window_shell.hpp"

#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/program_path.hpp"

namespace kestrune::mainapp {

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

Result<const shell::gtk::WindowShellEntry*> load_window_shell() {
    auto exe = platform::current_exe();
    if (!exe) return fail(std::move(exe.error()));
    const auto module = exe->parent_path() / shell::gtk::kWindowShellModule;
    // Every symbol bound now, so that a module that does not fit fails here rather than mid-run.
    // It stays loaded for the rest of the process.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(AppError::unavailable(fmt::format("the window shell did not load: {}", ::dlerror())));
    using Entry = const shell::gtk::WindowShellEntry* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, shell::gtk::kWindowShellEntryName));
    if (!entry) return fail(AppError::unavailable(fmt::format("the window shell {} has no entry point", module.string())));
    return entry();
}

}  // namespace kestrune::mainapp
