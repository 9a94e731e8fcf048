// What follows a committed operation: the derived data brought up to date, in this order —
// spec nodes (project creates and updates), the automatic snapshot check (updates),
// [taxonomy entries, context edges and file mappings stop here], the session digest, the markdown
// export (phase files, hooks file, decisions file, or the full export for a project), and the
// receipt build of a task this device just moved to review or done.
//
// Every effect is best-effort: a failure is logged at WARN and the effects after it still run;
// nothing is returned and nothing undone. The project of the digest, the export and the receipt is
// resolved separately for each of the three. A write the digest can show (its project record,
// decisions, context nodes or active ticket) rebuilds it before this returns; any other write's
// rebuild may come after the write answered.
//
// The search entry comes first, but inside the operation's own transaction, just before its
// commit (`write_search_entry`): the record and its entry are on disk together, with one sync
// instead of two, and a stop between the commit and these effects leaves no record without it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sync/effect_seams.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

struct PostCommitContext {
    db::Connection& db;                  // the connection the operation was committed on
    db::Connection* version_db;          // none: no version history open
    const std::filesystem::path& data_dir;  // handed to the session digest
    bool remote;
};

void run_post_commit_effects(const PostCommitContext& context, const LocalOp& op,
                             const std::optional<nlohmann::json>& row_before);

// While one lives on a thread, the markdown exports that thread's committed operations owe are
// gathered, each distinct one once, and run when it ends, from the rows as they are then: a frame
// of received operations that all change one phase renders and writes that phase's file once, not
// once per operation. A second one made while another lives on the thread gathers nothing of its own.
class GatheredMarkdownExports {
public:
    explicit GatheredMarkdownExports(db::Connection& db);
    ~GatheredMarkdownExports();
    GatheredMarkdownExports(const GatheredMarkdownExports&) = delete;
    GatheredMarkdownExports& operator=(const GatheredMarkdownExports&) = delete;

    struct Owed;

private:
    db::Connection& db_;
    std::unique_ptr<Owed> owed_;  // none when another one gathers on this thread
};

// The search entry of a task, phase, project or context node the operation created, updated or
// deleted, written in the caller's open transaction before its commit: a failure is logged at WARN
// and undone alone, leaving the operation to commit. A caller that commits rows by itself calls
// it before its commit, as `apply_local_op` does.
void write_search_entry(db::Connection& connection, const LocalOp& op);

// The receipt build a committed operation owes: a local task update whose patch moves `status` to
// review or done from another status. The operation's own transaction marks it owed
// (sync/apply.cpp) before the post-commit effects queue it, so a build lost with the process is
// found again at the next start.
std::optional<ReceiptTrigger> owed_receipt_trigger(const LocalOp& op, bool remote,
                                                  const std::optional<nlohmann::json>& row_before);
// "review" or "done", as the owed mark stores it.
std::string_view receipt_trigger_word(ReceiptTrigger trigger);

// The project an operation's effects belong to; none when it cannot be told (a failed lookup included).
std::optional<std::string> resolve_effect_project_id(db::Connection& connection, const LocalOp& op,
                                                     const std::optional<nlohmann::json>& row_before);

}  // namespace kestrune::sync
