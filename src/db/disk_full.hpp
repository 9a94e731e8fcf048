// Whether a database error is the disk refusing to grow the database's files (SQLITE_FULL): nothing
// is wrong with the work or the program, and no write passes until room is freed on that disk.
// A full disk is said once for the stretch it lasts (with the folder and the room left there), and
// once more when writes pass again: a line for every refusal would fill the log while it lasts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {

inline bool is_disk_full_error(const AppError& error) {
    const auto* db_error = error.database();
    return db_error && (db_error->code & 0xff) == 13 /* SQLITE_FULL */;
}

// The folder of a database file and the bytes still free on its disk (0 when they cannot be read).
struct DiskRoom {
    std::string folder;
    std::uint64_t free_bytes = 0;
};
DiskRoom disk_room_of(std::string_view database_file);

// A stretch of refusals, said by its first one and ended by the first work that passes after it.
class RefusalStretch {
public:
    // True for the refusal that opens a stretch: the caller says it.
    bool refused() { return count_.fetch_add(1, std::memory_order_relaxed) == 0; }
    // How many refusals the stretch just ended held; 0 when none was open.
    std::uint64_t passed() {
        if (count_.load(std::memory_order_relaxed) == 0) return 0;
        return count_.exchange(0);
    }

private:
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace kestrune::db
