// Test support: a ZIP archive read back with libzip, entry by entry, as an unpacking tool sees it;
// and one written with each entry's name, bytes and Unix mode as given, so a test can also write
// what a careful reader must refuse.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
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

struct ZipWriteEntry {
    std::string name;
    std::string bytes;
    unsigned mode = S_IFREG | 0644;  // S_IFLNK | 0777 writes a symbolic link whose target is `bytes`
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipWriteEntry>& entries) {
    int error = 0;
    zip_t* zip = ::zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_source_t* source = ::zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = ::zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("zip_file_add failed: " + entry.name);
        ::zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                           static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (::zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace kestrune::testing
