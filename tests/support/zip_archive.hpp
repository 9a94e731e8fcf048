// Test support: a ZIP archive read back with libzip, entry by entry, as an unpacking tool sees it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <zip.h>

namespace kestrune::testing {

struct ZipEntry {
    std::string name;
    std::string content;
    std::time_t mtime = 0;  // the entry's bare date and clock read in the local zone
    std::uint16_t method = 0;
};

// The entries in archive order; none when the bytes are not a consistent archive or an entry
// cannot be read whole.
inline std::optional<std::vector<ZipEntry>> read_zip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source) zip_source_free(source);
        return std::nullopt;
    }
    std::vector<ZipEntry> entries;
    bool whole = true;
    for (zip_int64_t i = 0; whole && i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_file_t* file = nullptr;
        whole = zip_stat_index(archive, index, 0, &stat) == 0 && (file = zip_fopen_index(archive, index, 0)) != nullptr;
        if (!whole) break;
        ZipEntry entry{stat.name, std::string(stat.size, '\0'), stat.mtime, stat.comp_method};
        whole = zip_fread(file, entry.content.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    if (!whole) return std::nullopt;
    return entries;
}

}  // namespace kestrune::testing
