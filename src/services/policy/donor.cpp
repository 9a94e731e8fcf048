/*
 * Searches a project's git history for old commits that can lend files to a canary for one
 * receipt. find_canary_donors collects the paths the receipt names, walks back from HEAD, rejects
 * unsuitable commits and splits the changed paths of the rest into two tiers; the first commit
 * with files for a tier fills it. The files picked depend only on the candidates and the receipt
 * id, so a repeated search over the same history gives the same donors. A mutex-guarded table
 * shared by the whole process is asked before the walk and updated after it.
 */
#include "services/policy/donor.hpp"

#include <git2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/receipts.hpp"
#include "services/policy/claim_set.hpp"
#include "services/receipt/sections.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/vcs/commit_diff.hpp"
#include "services/vcs/git_support.hpp"
#include "util/fnv1a.hpp"
#include "util/json/reader.hpp"
#include "util/slash_path.hpp"

namespace kestrune::services::policy {

namespace {

using db::queries::CanaryTier;
using db::queries::TicketReceipt;
namespace git = vcs::git;

// The trailing slash limits the prefix test to the folder itself: ".kestrune/a" matches,
// ".kestrune-old/a" does not.
constexpr std::string_view kProductFolder = ".kestrune/";
constexpr std::int64_t kSecondsPerDay = 86'400;

// Reads the library's last error text, so call it straight after the failing call, before another
// libgit2 call can replace that text.
AppError donor_error() { return AppError::other("canary donor: " + git::last_error_text()); }

// ---- the donorless memory ----

struct WalkMark {
    // Both fields must match for a mark to count, so a new HEAD or a changed key makes it stale
    // without anyone erasing it.
    std::string head;
    std::uint64_t key = 0;
};

// Holds at most one mark per project and tier; a later walk overwrites it. The map may only be
// touched while the mutex is held.
struct DonorlessMemory {
    std::mutex mutex;
    std::map<std::pair<std::string, CanaryTier>, WalkMark> marks;
};

DonorlessMemory& donorless_memory() {
    // Never deleted on purpose: a thread still running during program exit can use the mutex and
    // map after static objects are destroyed. The language makes the first initialisation
    // thread-safe.
    static auto* memory = new DonorlessMemory();
    return *memory;
}

// ---- what the receipt names ----

struct ReceiptPaths {
    std::set<std::string> paths;    // every path the receipt names, slashed
    std::set<std::string> folders;  // folders of its own (section one) files
};

// Strict on purpose of the caller's check: one element that is not a string fails the list.
// Strings added before the failure stay in `into`, so the set must be dropped on error, as
// receipt_paths does.
Result<void> add_string_array(std::set<std::string>& into, std::string_view json, std::string_view what) {
    auto parsed = util::json::parse(json);
    if (!parsed) return fail(AppError(parsed.error()));
    if (!parsed->is_array()) {
        return fail(AppError(core::JsonError{fmt::format("invalid type: expected a sequence of {} paths", what)}));
    }
    for (const auto& item : *parsed) {
        if (!item.is_string()) return fail(AppError(core::JsonError{"invalid type: expected a string path"}));
        // Stored in the same slashed form as commit_changed_paths uses, since the two sets are
        // compared as exact text.
        into.insert(util::slash_path(item.get_ref<const std::string&>()));
    }
    return {};
}

std::string folder_of(std::string_view path) {
    // "src/a/b.rs" gives "src/a", and "b.rs" gives the empty text, so all top-level files share
    // one folder.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

Result<ReceiptPaths> receipt_paths(const TicketReceipt& receipt) {
    auto sections = receipt::parse_sections(receipt.sections_json);
    if (!sections) return fail(sections.error());
    ReceiptPaths named;
    for (const auto& path : sections->this_ticket) {
        insert_slash_path(named.paths, path);
        // Only the ticket's own files add a folder. The paths added below can rule a commit out
        // but cannot make a folder count as same_dir.
        named.folders.insert(folder_of(util::slash_path(path)));
    }
    for (const auto& other : sections->other) insert_slash_path(named.paths, other.path);
    for (const auto& path : sections->unverified) insert_slash_path(named.paths, path);
    // An unreadable list is an error and not an empty one: with names missing, a commit that
    // touches one of the receipt's files could pass as a donor.
    if (auto touched = add_string_array(named.paths, receipt.touched_json, "touched"); !touched) {
        return fail(touched.error());
    }
    if (auto unexplained = add_string_array(named.paths, receipt.unexplained_json, "unexplained"); !unexplained) {
        return fail(unexplained.error());
    }
    return named;
}

// The set is sorted, so the text, and with it the walk key, does not depend on the order in which
// the receipt lists its paths.
std::string joined(const std::set<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += '|';
        out += text;
    }
    return out;
}

// Changes with the receipt's paths and folders, and once a day with the cut-off.
std::uint64_t walk_key(const ReceiptPaths& named, std::chrono::system_clock::time_point cutoff) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(cutoff.time_since_epoch()).count();
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1
    // gives -86400 / 86400 = -1, while 86399 gives 0 and 86400 gives 1.
    const std::int64_t day = seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
    return util::fnv1a64(fmt::format("{}\n{}\n{}", joined(named.paths), joined(named.folders), day));
}

// One shared path is enough to reject the whole commit, even if its other files are unrelated.
bool touches_receipt(const std::set<std::string>& changed, const std::set<std::string>& named) {
    for (const auto& path : changed) {
        if (named.contains(path)) return true;
    }
    return false;
}

std::string oid_hex(const git_oid& oid) {
    // One byte more than the hex digits, for the terminating zero that git_oid_tostr writes.
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &oid);
    return hex;
}

}  // namespace

CanaryDonor pick_canary_paths(std::string_view commit, std::string_view key, const std::vector<std::string>& candidates,
                              CanaryTier tier) {
    CanaryDonor donor{std::string(commit), {}, tier};
    const std::size_t n = candidates.size();
    // Guards the modulo below against zero; the donor then has no paths.
    if (n == 0) return donor;
    const std::uint64_t h = util::fnv1a64(key);
    const std::size_t first = static_cast<std::size_t>((h / 3) % n);
    // Capped at n so that wrapping cannot take a file twice. With h = 10 and four candidates,
    // first is 3 and count is 2, which takes entries 3 and 0; the sort then restores byte order.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(h % 3 + 1), n);
    for (std::size_t i = 0; i < count; ++i) donor.paths.push_back(candidates[(first + i) % n]);
    std::sort(donor.paths.begin(), donor.paths.end());
    return donor;
}

bool donorless_walk_remembered(std::string_view project_id, CanaryTier tier, std::string_view head, std::uint64_t key) {
    auto& memory = donorless_memory();
    std::lock_guard lock(memory.mutex);
    const auto found = memory.marks.find({std::string(project_id), tier});
    return found != memory.marks.end() && found->second.head == head && found->second.key == key;
}

void remember_donorless_walk(std::string_view project_id, CanaryTier tier, std::string_view head, std::uint64_t key,
                             bool found_nothing) {
    auto& memory = donorless_memory();
    std::lock_guard lock(memory.mutex);
    if (found_nothing) {
        memory.marks[{std::string(project_id), tier}] = WalkMark{std::string(head), key};
    } else {
        memory.marks.erase({std::string(project_id), tier});
    }
}

Result<std::set<std::string>> commit_changed_paths(git_repository* repo, git_commit* commit) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) != 0) return fail(donor_error());
    // The owner takes the raw tree at once, so every return below frees it.
    git::Tree tree(raw_tree);
    auto diff = vcs::first_parent_diff(repo, commit, tree.get());
    if (!diff) return fail(donor_error());
    std::set<std::string> changed;
    const std::size_t deltas = git_diff_num_deltas(diff->get());
    for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
        // The two sides of a change can carry different names, and both must count against the
        // receipt's paths; the set merges them when they are equal.
        if (delta->old_file.path != nullptr) changed.insert(util::slash_path(delta->old_file.path));
        if (delta->new_file.path != nullptr) changed.insert(util::slash_path(delta->new_file.path));
    }
    return changed;
}

DonorPaths split_donor_paths(const std::set<std::string>& changed, const std::set<std::string>& folders) {
    DonorPaths split;
    for (const auto& path : changed) {
        if (path.starts_with(kProductFolder)) continue;
        // The cleaned form only serves the tests; the path is kept as git gave it.
        const auto cleaned = redaction::clean_rel_path(path);
        if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) continue;
        // The folder must match exactly. With "src/a" in the set, "src/a/x.rs" is same_dir but
        // "src/a/b/x.rs" is cross.
        if (!folders.empty() && folders.contains(folder_of(path))) {
            split.same_dir.push_back(path);
        } else {
            split.cross.push_back(path);
        }
    }
    return split;
}

Result<CanaryDonors> find_canary_donors(git_repository* repo, const TicketReceipt& receipt,
                                        std::chrono::system_clock::time_point now) {
    auto named = receipt_paths(receipt);
    if (!named) return fail(named.error());

    git_oid head_oid;
    // A repository without a commit on HEAD is a normal state, so it yields no donors and no
    // error.
    if (git_reference_name_to_id(&head_oid, repo, "HEAD") != 0) return CanaryDonors{};
    const std::string head = oid_hex(head_oid);

    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) != 0) return fail(donor_error());
    git::Owned<git_revwalk> walk(raw_walk);
    if (git_revwalk_push(walk.get(), &head_oid) != 0) return CanaryDonors{};

    const auto cutoff = now - kDonorMinAge;
    const std::uint64_t key = walk_key(*named, cutoff);
    const bool cross_remembered = donorless_walk_remembered(receipt.project_id, CanaryTier::Cross, head, key);
    const bool same_remembered = donorless_walk_remembered(receipt.project_id, CanaryTier::SameDir, head, key);
    // Returns before any commit is read when both tiers are known to be empty for this HEAD and
    // key.
    if (cross_remembered && same_remembered) return CanaryDonors{};

    // Has to be set before the first step of the walk; it keeps commits that arrived through
    // merged branches out of it.
    if (git_revwalk_simplify_first_parent(walk.get()) != 0) return fail(donor_error());

    CanaryDonors donors;
    // Every step spends budget, including commits that are skipped or cannot be read, so the loop
    // is bounded whatever the history holds.
    for (int taken = 0; taken < kDonorWalkBudget; ++taken) {
        git_oid oid;
        const int next = git_revwalk_next(&oid, walk.get());
        if (next == GIT_ITEROVER) break;
        if (next != 0) continue;
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &oid) != 0) continue;
        git::Commit commit(raw_commit);

        // A tier is settled once it has a donor or is remembered as empty; the walk stops when
        // both are.
        if ((donors.cross || cross_remembered) && (donors.same_dir || same_remembered)) break;
        // A root commit has no parent and passes; all its files count as changed.
        if (git_commit_parentcount(commit.get()) >= 2) continue;
        const std::chrono::system_clock::time_point committed{std::chrono::seconds(git_commit_time(commit.get()))};
        // Skips instead of stopping at the cut-off, because committer times need not fall steadily
        // along the history.
        if (!(committed < cutoff)) continue;

        auto changed = commit_changed_paths(repo, commit.get());
        // A commit whose diff cannot be read is passed over and does not fail the search.
        if (!changed || touches_receipt(*changed, named->paths)) continue;
        const DonorPaths split = split_donor_paths(*changed, named->folders);
        const std::string id = oid_hex(oid);
        // The first hit stays, and later commits leave it alone. One commit may fill both tiers,
        // from different files.
        if (!donors.same_dir && !split.same_dir.empty()) {
            donors.same_dir = pick_canary_paths(id, receipt.id, split.same_dir, CanaryTier::SameDir);
        }
        if (!donors.cross && !split.cross.empty()) {
            donors.cross = pick_canary_paths(id, receipt.id, split.cross, CanaryTier::Cross);
        }
    }

    // A tier that found a donor keeps no mark, so the next call walks again and can find it again.
    remember_donorless_walk(receipt.project_id, CanaryTier::Cross, head, key, !cross_remembered && !donors.cross);
    remember_donorless_walk(receipt.project_id, CanaryTier::SameDir, head, key, !same_remembered && !donors.same_dir);
    return donors;
}

}  // namespace kestrune::services::policy
