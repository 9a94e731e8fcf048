/*
 * Records where each loaded module lies in memory and later answers which one holds an address.
 * ModuleMap::take has the loader call add_module once per module, which measures the segments,
 * reads the build id and stores a file name. Entries live in a fixed array, so find needs neither
 * heap nor lock, but take must have run first and must not overlap a lookup.
 */
#include "services/crash_report/module_map.hpp"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/text.hpp"

namespace kestrune::services::crash_report {

namespace {

constexpr std::string_view kGnuNoteName = "GNU";
constexpr std::size_t kNoteAlign = 4;
// The file the loader names with an empty text is the program itself.
constexpr std::string_view kProgramFallbackName = "kestrune";

// Rounds up to a multiple of four: 5 becomes 8, and 4 stays 4.
std::size_t aligned(std::size_t size) { return (size + kNoteAlign - 1) / kNoteAlign * kNoteAlign; }

void copy_file_name(LoadedModule& module, std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The loader gives the program itself an empty path, so the name it was started under is used
    // instead.
    if (name.empty()) name = program_invocation_short_name ? std::string_view(program_invocation_short_name) : kProgramFallbackName;
    // One byte is kept for the NUL: of a 70-character name, the first 63 remain.
    const std::size_t kept = std::min(name.size(), module.name.size() - 1);
    std::memcpy(module.name.data(), name.data(), kept);
    module.name[kept] = '\0';
}

// The NT_GNU_BUILD_ID note among a PT_NOTE segment's notes, copied into the module.
void read_build_id(LoadedModule& module, const unsigned char* notes, std::size_t size) {
    std::size_t at = 0;
    // Goes on only while a whole note header still fits in the segment.
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        // Copied out, so the notes need not be aligned for the header type.
        std::memcpy(&header, notes + at, sizeof header);
        const std::size_t name_at = at + sizeof header;
        const std::size_t desc_at = name_at + aligned(header.n_namesz);
        const std::size_t next = desc_at + aligned(header.n_descsz);
        // Stops at a note that runs past the segment or does not move forward, so the reads below
        // stay in bounds and the loop ends.
        if (next > size || next <= at) return;
        // The stored size counts the closing NUL: "GNU" has a size of 4 and is compared as 3
        // characters.
        const std::string_view name(reinterpret_cast<const char*>(notes + name_at),
                                    header.n_namesz > 0 ? header.n_namesz - 1 : 0);
        if (header.n_type == NT_GNU_BUILD_ID && name == kGnuNoteName) {
            module.build_id_size = std::min<std::size_t>(header.n_descsz, module.build_id.size());
            std::memcpy(module.build_id.data(), notes + desc_at, module.build_id_size);
            return;
        }
        at = next;
    }
}

// Called by dl_iterate_phdr, where a nonzero result ends the walk and zero asks for the next
// module. The data pointer carries the addresses of the array and the count, since a plain
// function cannot reach the map's private members.
int add_module(dl_phdr_info* info, std::size_t, void* data) {
    auto* map = static_cast<std::pair<std::array<LoadedModule, kMaxModules>*, std::size_t*>*>(data);
    auto& [modules, count] = *map;
    if (*count >= modules->size()) return 1;
    LoadedModule module;
    module.base = info->dlpi_addr;
    bool any_segment = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        // Segment addresses in the file are relative; adding the load bias gives the address in
        // this process.
        const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            // The first segment sets the start outright, because taking the minimum with the
            // initial 0 would leave it at 0. Segments at 0x1000-0x2000 and 0x3000-0x3800 give the
            // range 0x1000-0x3800, gap included.
            module.start = any_segment ? std::min(module.start, from) : from;
            module.end = std::max(module.end, from + segment.p_memsz);
            any_segment = true;
        } else if (segment.p_type == PT_NOTE && module.build_id_size == 0) {
            read_build_id(module, reinterpret_cast<const unsigned char*>(from), segment.p_memsz);
        }
    }
    // Without a loaded segment there is no range to search, so the module takes up no slot.
    if (!any_segment) return 0;
    copy_file_name(module, info->dlpi_name ? info->dlpi_name : "");
    (*modules)[(*count)++] = module;
    return 0;
}

}  // namespace

std::string LoadedModule::build_id_hex() const {
    return util::text::hex_encode(std::string_view(reinterpret_cast<const char*>(build_id.data()), build_id_size));
}

void ModuleMap::take() {
    // Reset first, since add_module appends at the count; entries left from an earlier take lie
    // beyond it and are not searched.
    count_ = 0;
    std::pair<std::array<LoadedModule, kMaxModules>*, std::size_t*> target{&modules_, &count_};
    ::dl_iterate_phdr(add_module, &target);
}

const LoadedModule* ModuleMap::find(std::uintptr_t address) const {
    for (std::size_t i = 0; i < count_; ++i) {
        // The end is exclusive, so an address equal to it belongs to no match here.
        if (address >= modules_[i].start && address < modules_[i].end) return &modules_[i];
    }
    return nullptr;
}

}  // namespace kestrune::services::crash_report
