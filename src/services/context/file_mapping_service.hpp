// A project's file mappings as the page lists, creates and deletes them: pages newest first, and
// writes through the local-write road (role check on a shared project, operation log, version
// history), so that members of a shared project receive them. Mappings announce nothing to the
// page's `entities-changed`.
//
// The glob is stored as sent: not trimmed, folded or validated, the empty text included. A
// mapping's node must be one of the body's project (a mapping across projects would reach members
// who lack the other row and fail their apply on a foreign key): a node of another project is
// Invalid "invalid context_node_id: node belongs to another project", checked under the lock
// before the operation is built, as are a project or node that does not exist (NotFound). The
// exact project, glob and node of an existing mapping is Conflict, naming the glob and the node.
//
// Each operation holds the main database lock under `holder` (static text, the operation's name);
// the road takes the version-history lock inside it. Errors carry their kind: NotFound
// "file_mapping not found: <id>", the road's "read-only:"/"maintainer-only:" refusals, the
// database's own error otherwise. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/file_mappings.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

using db::queries::FileMapping;

struct FileMappingPage {
    std::vector<FileMapping> data;           // newest first
    std::optional<std::string> next_cursor;  // the last item's created_at when more follow
    bool has_more = false;
};

struct NewFileMapping {
    std::string project_id;
    std::string glob_pattern;
    std::string context_node_id;
};

class FileMappingService {
public:
    // `db` may be null (every operation then fails Unavailable).
    FileMappingService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // `page_size` mappings (1 to 500) created strictly before `after` (a created_at text; the
    // empty text gives an empty page). A project that does not exist gives an empty page.
    Result<FileMappingPage> list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                                 const std::optional<std::string>& after) const;

    // The mapping as stored, its created_at the operation's time. An unknown project or node is
    // NotFound ("project not found: <id>", "context_node not found: <id>"); the same mapping
    // again is Conflict.
    Result<FileMapping> create(const char* holder, const NewFileMapping& mapping, sync::WriteActor actor) const;

    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::context
