// Applying a reviewed scan: accepted items, then edited ones, become the project's context.
//
// Three walks over that list, in this order: orphaned items remove the mappings of their source
// path and, when nothing maps to it any more and it mirrors no project field, the node; every
// other item creates or updates a node (found through the mapping of its source path, or by name
// at project scope without one) with one mapping for a new node, while tech-stack items merge into
// the project's tech stack instead; relationship items become context edges. Blocked content (or
// title) is never an error: the node gets an inert placeholder and the item is counted and named
// in the answer. Every write, deletions and re-spelled mappings included, goes through the
// local-write road with actor "system"/"import", so members of a shared project receive it.
//
// Each write commits by itself; a failure answers the error and keeps what was written before
// it, and the steps after the apply do not run. Applying the same scan again updates the same
// nodes (nothing is recorded for an unchanged one). The main database lock is held for the whole
// request; the road takes the version-history lock per write. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/ingestion_records.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {
class LocalWriteRoad;
}

namespace kestrune::services::changes {
class ChangeChannels;
}

namespace kestrune::services::project_import {

inline constexpr std::size_t kMaxSkippedReasons = 50;

struct ApplyResult {
    std::uint64_t nodes_created = 0;
    std::uint64_t nodes_updated = 0;  // blocked items included, changed or not
    std::uint64_t nodes_deleted = 0;
    std::uint64_t edges_created = 0;
    std::uint64_t mappings_created = 0;
    std::uint64_t mappings_deleted = 0;
    std::uint64_t nodes_skipped = 0;           // items applied with the placeholder
    std::vector<std::string> skipped_reasons;  // "<title>: <reason>", the first 50
    // What the apply set and copied beside the nodes, so that an apply of tech-stack items or
    // documents alone does not read as one that did nothing: the imported entries now in the
    // project's tech stack, the decisions recorded from a decisions table, and the project fields
    // the documents filled ("description", "goal_statement", "constraints", "non_goals").
    std::uint64_t tech_stack_entries = 0;
    std::uint64_t decisions_imported = 0;
    std::vector<std::string> project_fields_set;
    bool operator==(const ApplyResult&) const = default;
};

// The two document imports that run after the items (the decision log, then the project's
// fields), each on the caller's connection and lock hold, given the applied items. Either may be
// empty (the step is left out). Failures are only logged.
struct DocumentImports {
    template <typename Outcome>
    using Step = std::function<Result<Outcome>(db::Connection&, const sync::LocalWriteRoad&,
                                               const std::string& project_id,
                                               std::span<const db::queries::IngestionItem> items)>;
    Step<std::uint64_t> decisions;              // the decisions recorded
    Step<std::vector<std::string>> enrichment;  // the project fields written
};

// The decision import from a decisions table and the project enrichment from the documents.
DocumentImports document_imports();

// Invalid "scan <S> does not belong to project <Q>" when the scan left neither item nor gap for
// the project. On success the project's repository connection is "complete" and the steps after
// the apply have run; their failures are logged, never answered.
Result<ApplyResult> apply_scan_items(db::Connection& held, const sync::LocalWriteRoad& road,
                                     const DocumentImports& documents, const std::string& scan_id,
                                     const std::string& project_id);

// The request: takes the main lock as "project_import::apply_items", applies, then offers a
// topology derive request (trigger apply) without waiting; a full or closed queue is logged.
// `channels` may be null (no topology pipeline: logged the same way).
Result<ApplyResult> apply_items(const std::shared_ptr<db::DbMutex>& db, const sync::LocalWriteRoad& road,
                                changes::ChangeChannels* channels, const DocumentImports& documents,
                                const std::string& scan_id, const std::string& project_id);

}  // namespace kestrune::services::project_import
