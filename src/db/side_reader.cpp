/*
 * Learns the main file's name under the database lock, then opens a second connection to that file
 * once the lock is released, giving null when there is no file or it does not open.
 */
#include "db/side_reader.hpp"

#include "db/lock_guard.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

std::shared_ptr<SideReader> SideReader::beside(DbMutex& db) {
    std::string file;
    {
        // The guard ends with this block, so opening the file holds up no one waiting for the
        // lock.
        auto held = db_lock_guard(db, "side_reader::beside");
        if (held.poisoned) return nullptr;
        file = held.guard->main_file_name();
    }
    if (file.empty()) return nullptr;
    OpenOptions options;
    options.create = false;
    // The journal mode is the writer's to set; the reader follows the file's.
    options.wal = false;
    options.foreign_keys = false;
    options.query_only = true;
    auto opened = Connection::open(file, options);
    if (!opened) {
        logging::warn("kestrune_lib::db::side_reader", "side reader not opened; its reads take the database lock",
                      {{"error", opened.error().to_string()}});
        return nullptr;
    }
    return std::make_shared<SideReader>(std::move(*opened));
}

}  // namespace kestrune::db
