/*
 * Reads what a judgement packet is built from: the ticket's row, its files, the repository folder,
 * the commit messages and the commits behind each file. Each read can fail, and the first failure
 * is returned in place of a partly filled input. The withheld count is separate: it needs no
 * connection and works from the receipt's own JSON list of unexplained paths.
 */
#include "services/judgement/packet_inputs.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/project_roots.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/zerk_packets.hpp"
#include "services/monitor/project_root.hpp"
#include "services/policy/evaluate.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::judgement {

namespace {

// The connected path stored in the database wins over the remembered project root. Finding neither
// is a success with an empty value, not an error, so the packet can still be built, only without
// diffs.
Result<std::optional<std::string>> repository_folder(db::Connection& connection, const std::string& project_id) {
    auto connected = db::queries::repo_connection_path(connection, project_id);
    if (!connected) return fail(std::move(connected.error()));
    if (*connected) return std::move(*connected);
    if (auto remembered = monitor::remembered_project_root(project_id)) return std::optional<std::string>{remembered->string()};
    return std::optional<std::string>{};
}

// Path (slashed) -> the commits that touched it, each hash once, in event order.
Result<std::map<std::string, std::vector<FileCommit>, std::less<>>> file_commits_of(db::Connection& connection,
                                                                                     std::string_view task_id) {
    auto rows = db::queries::task_file_commits(connection, task_id);
    if (!rows) return fail(std::move(rows.error()));
    std::map<std::string, std::vector<FileCommit>, std::less<>> by_path;
    for (auto& row : *rows) {
        // Slashes are unified before the map is touched, so src\a.cpp and src/a.cpp share one list
        // of commits.
        for (auto& c : row.file_path) {
            if (c == '\\') c = '/';
        }
        auto& commits = by_path[row.file_path];
        // Only the hash decides what is a duplicate, and the first row's message is kept.
        // Appending preserves row order, which is the order the packet builder tries commits in
        // when it looks for a patch.
        const bool seen = std::any_of(commits.begin(), commits.end(),
                                      [&](const FileCommit& known) { return known.first == row.commit_hash; });
        if (!seen) commits.emplace_back(std::move(row.commit_hash), std::move(row.message));
    }
    return by_path;
}

}  // namespace

Result<std::vector<std::string>> commit_messages_for_task(db::Connection& connection, std::string_view task_id) {
    return db::queries::task_commit_messages(connection, task_id);
}

// All five reads finish before the input is filled, so the moves below only empty results that are
// known to be good. The receipt is const, and its two ids are copied.
Result<ZerkPacketInput> gather_ticket_commits(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                              const ZerkSettings& settings) {
    auto task = db::queries::get_task_row(connection, receipt.task_id);
    if (!task) return fail(std::move(task.error()));
    auto files = policy::this_ticket_files(receipt);
    if (!files) return fail(std::move(files.error()));
    auto root = repository_folder(connection, receipt.project_id);
    if (!root) return fail(std::move(root.error()));
    auto messages = commit_messages_for_task(connection, receipt.task_id);
    if (!messages) return fail(std::move(messages.error()));
    auto file_commits = file_commits_of(connection, receipt.task_id);
    if (!file_commits) return fail(std::move(file_commits.error()));

    ZerkPacketInput input;
    input.receipt_id = receipt.id;
    input.project_id = receipt.project_id;
    input.name = std::move(task->name);
    input.spec = std::move(task->spec);
    input.acceptance_criteria = std::move(task->acceptance_criteria);
    input.constraints = std::move(task->constraints);
    input.commit_messages = std::move(*messages);
    input.files = std::move(*files);
    input.repo_root = std::move(*root);
    input.file_commits = std::move(*file_commits);
    input.send_diffs = settings.send_diffs;
    return input;
}

// Counts over the receipt's whole unexplained list, whereas the packet's files come from
// policy::this_ticket_files, so the two counts can differ. An empty array gives 0; one element
// that is not a string fails the whole count.
Result<std::uint64_t> count_withheld_unexplained(const db::queries::TicketReceipt& receipt) {
    auto unexplained = util::json::parse(receipt.unexplained_json);
    if (!unexplained) return fail(AppError(unexplained.error()));
    // Without this test a JSON null would loop zero times and pass as nothing withheld, and an
    // object's values would be read as paths.
    if (!unexplained->is_array()) {
        return fail(AppError(core::JsonError{"invalid type: expected a sequence of file paths"}));
    }
    std::vector<std::string> paths;
    paths.reserve(unexplained->size());
    for (const auto& path : *unexplained) {
        // Tested before get, which throws on another type; this way a bad element comes back as an
        // error result like the other failures here.
        if (!path.is_string()) return fail(AppError(core::JsonError{"invalid type: expected a string"}));
        paths.push_back(path.get<std::string>());
    }
    return count_withheld_paths(paths);
}

}  // namespace kestrune::services::judgement
