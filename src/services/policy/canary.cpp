/*
 * Makes at most one canary for a receipt when the project's slots owe one, and turns a stored
 * canary into input for a judgement packet. make_canary looks for donors in the repository first,
 * then decide_under_lock tries the slot's next kind and, if that is refused, the other, each in
 * its own savepoint. A refusal is an ordinary outcome that leaves the slot owed, while an error
 * ends the attempt and is logged. On the packet side, canary_packet_input chooses the files and
 * load_commit_file attaches the donor commit to the transplanted ones.
 */
#include "services/policy/canary.hpp"

#include <git2.h>

#include <set>
#include <variant>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/packet_inputs.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/monitor/project_root.hpp"
#include "services/policy/donor.hpp"
#include "services/policy/evaluate.hpp"
#include "services/receipt/sections.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/vcs/git_support.hpp"
#include "util/slash_path.hpp"
#include "util/text.hpp"

namespace kestrune::services::policy {

namespace {

using db::queries::Canary;
using db::queries::CanaryKind;
using db::queries::CanaryTier;
using db::queries::NewCanary;
using db::queries::TicketReceipt;
namespace git = vcs::git;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::canary";
// Both kinds use this name in turn, which works because try_kind ends one savepoint before the
// next begins.
constexpr std::string_view kSavepoint = "canary_store";

// A path that cannot be cleaned counts as not uploadable, and the sensitivity test sees the
// cleaned form rather than the raw one.
bool uploadable(std::string_view path) {
    const auto cleaned = redaction::clean_rel_path(path);
    return cleaned && !redaction::is_sensitive_upload_path(*cleaned);
}

// What the repository offers, found before the database lock is taken.
struct DonorSearch {
    CanaryDonors donors;
    std::optional<std::string> failure;  // "donor walk failed: …"
};

DonorSearch search_donors(db::DbMutex& db, const CanaryRegistry& registry, const TicketReceipt& receipt,
                          std::chrono::system_clock::time_point now) {
    DonorSearch search;
    // No folder, a folder libgit2 cannot open: no donors and nothing to say.
    auto root = monitor::resolve_project_root(db, registry, receipt.project_id);
    // An error while resolving the folder and a project without one are treated alike. The empty
    // donors then make plan_positive refuse, while a negative needs no donor.
    if (!root || !*root) return search;
    auto repo = git::open_exact(**root);
    if (!repo) return search;
    auto donors = find_canary_donors(repo->get(), receipt, now);
    if (donors) {
        search.donors = std::move(*donors);
        return search;
    }
    const std::string error = donors.error().to_string();
    logging::warn(kTarget, "canary donor walk failed; a negative is still tried",
                  {{"receipt_id", receipt.id}, {"error", error}});
    // Kept besides the log line so that make_canary can list it among the reasons when neither
    // kind works out.
    search.failure = fmt::format("donor walk failed: {}", error);
    return search;
}

// A kind that cannot be made here: the refusal text.
struct Refused {
    // A view, so it must point at text that outlives the attempt; the planning functions fill it
    // from named constants.
    std::string_view text;
};
struct Planned {
    NewCanary canary;
    // The tier of the donor really used, which may not be the preferred one. A negative has no
    // donor and carries Cross as a placeholder, which does not touch the stored preference.
    CanaryTier tier = CanaryTier::Cross;
};
using Attempt = std::variant<Refused, Planned>;

Result<Attempt> plan_negative(db::Connection& connection, const TicketReceipt& receipt) {
    auto sections = receipt::parse_sections(receipt.sections_json);
    if (!sections) return fail(sections.error());
    const std::vector<std::string>& own = sections->this_ticket;
    // One uploadable path is enough to go on. A sensitive path beside it does not refuse the
    // canary here; canary_packet_input leaves it out of the file list later.
    if (own.empty() || std::none_of(own.begin(), own.end(), [](const std::string& p) { return uploadable(p); })) {
        return Attempt(Refused{kNotCleanRefusal});
    }
    // A single path without a ledger entry refuses the whole negative. The lookup uses the slash
    // form of the path, so separators must be normalised before the query.
    for (const auto& path : own) {
        auto ledgered = db::queries::canary_file_ledgered(connection, receipt.project_id, receipt.task_id,
                                                          util::slash_path(path));
        if (!ledgered) return fail(ledgered.error());
        if (!*ledgered) return Attempt(Refused{kNotCleanRefusal});
    }
    // Measured over all the ticket's own paths, including those that are not uploadable.
    auto hit = canary_process_hit(connection, receipt, own);
    if (!hit) return fail(hit.error());
    return Attempt(Planned{NewCanary{receipt.project_id, receipt.id, CanaryKind::Negative, std::nullopt, {}, *hit},
                           CanaryTier::Cross});
}

Result<Attempt> plan_positive(db::Connection& connection, const TicketReceipt& receipt, const CanaryDonors& donors,
                              CanaryTier preferred) {
    const std::optional<CanaryDonor>& first = preferred == CanaryTier::SameDir ? donors.same_dir : donors.cross;
    const std::optional<CanaryDonor>& second = preferred == CanaryTier::SameDir ? donors.cross : donors.same_dir;
    // The preference is an order, not a demand: if SameDir is preferred and there is just a cross
    // donor, the cross donor is taken.
    const std::optional<CanaryDonor>& donor = first ? first : second;
    if (!donor) return Attempt(Refused{kNoDonorRefusal});
    auto judged = this_ticket_files(receipt);
    if (!judged) return fail(judged.error());
    // Reaching the limit exactly is allowed. If it were 10, 7 judged files with 3 donor paths
    // would pass and 7 with 4 would be refused.
    if (judged->size() + donor->paths.size() > kCanaryMaxJudgedFiles) return Attempt(Refused{kTooManyFilesRefusal});
    // For a positive the process is asked about the donor's paths alone, not the ticket's own
    // files.
    auto hit = canary_process_hit(connection, receipt, donor->paths);
    if (!hit) return fail(hit.error());
    return Attempt(Planned{NewCanary{receipt.project_id, receipt.id, CanaryKind::Positive, donor->commit,
                                     donor->paths, *hit},
                           donor->tier});
}

// Stores the canary and pays the slot: a negative points the slot at a positive next, and the
// reverse; a positive also turns the preferred tier to the other one.
Result<Canary> store_and_pay(db::Connection& connection, const Planned& planned) {
    // These writes belong together and rely on the caller's savepoint: if paying the slot or
    // turning the tier fails, try_kind rolls the inserted canary back as well.
    auto stored = db::queries::insert_canary(connection, planned.canary, planned.tier);
    if (!stored) return fail(stored.error());
    const CanaryKind kind = planned.canary.kind;
    if (auto paid = db::queries::pay_canary_slot(connection, planned.canary.project_id,
                                                 db::queries::other_canary_kind(kind));
        !paid) {
        return fail(paid.error());
    }
    if (kind == CanaryKind::Positive) {
        if (auto tier = db::queries::set_next_canary_tier(connection, planned.canary.project_id,
                                                          db::queries::other_canary_tier(planned.tier));
            !tier) {
            return fail(tier.error());
        }
    }
    return stored;
}

// Undoes the savepoint after an error; the error that caused it is the one reported.
void undo(db::Savepoint savepoint) {
    if (auto undone = savepoint.rollback(); !undone) {
        logging::warn(kTarget, "canary savepoint rollback failed", {{"error", undone.error().to_string()}});
    }
}

// Tries one kind inside its own savepoint: the made canary, a refusal, or the error.
Result<std::variant<Refused, Canary>> try_kind(db::Connection& connection, CanaryKind kind,
                                               const TicketReceipt& receipt, const CanaryDonors& donors,
                                               CanaryTier preferred) {
    using Outcome = std::variant<Refused, Canary>;
    // Opened before planning, so an error at any later step undoes whatever was written through
    // this connection since.
    auto savepoint = db::Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(savepoint.error());
    auto attempt = kind == CanaryKind::Negative ? plan_negative(connection, receipt)
                                                : plan_positive(connection, receipt, donors, preferred);
    if (!attempt) {
        undo(std::move(*savepoint));
        return fail(attempt.error());
    }
    if (const auto* refused = std::get_if<Refused>(&*attempt)) {
        // A refusal is not an error, so the savepoint is released rather than rolled back, and the
        // other kind can begin its own.
        if (auto released = savepoint->release(); !released) return fail(released.error());
        return Outcome(*refused);
    }
    auto stored = store_and_pay(connection, std::get<Planned>(*attempt));
    if (!stored) {
        undo(std::move(*savepoint));
        return fail(stored.error());
    }
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return Outcome(std::move(*stored));
}

// Made, Carried and NothingOwed are the three ways a decision ends without an error: a canary
// stored and its slot paid, both kinds refused with their reasons kept, or no slot owed.
struct Made {
    Canary canary;
};
struct Carried {
    std::vector<std::string> tried;
};
struct NothingOwed {};
using Decision = std::variant<Made, Carried, NothingOwed>;

// Everything from the slot read to the last release, under one hold of the lock.
Result<Decision> decide_under_lock(db::DbMutex& db, const TicketReceipt& receipt, const CanaryDonors& donors) {
    auto held = db::db_lock_guard(db, "canary::store");
    if (held.poisoned) return fail(AppError::other("db lock poisoned"));
    db::Connection& connection = *held.guard;
    auto slots = db::queries::read_canary_slots(connection, receipt.project_id);
    if (!slots) return fail(slots.error());
    // The count is read under the same hold that pays the slot, so two callers cannot both spend
    // the last one. The donor search ran before this hold, and the slot may have been paid in the
    // meantime.
    if (slots->owed <= 0) return Decision(NothingOwed{});
    auto preferred = db::queries::read_next_canary_tier(connection, receipt.project_id);
    if (!preferred) return fail(preferred.error());

    Carried carried;
    // With Negative next, a refused negative is followed by a positive. The preferred tier is read
    // once before the loop, which is enough because a stored canary ends it.
    for (CanaryKind kind : {slots->next_kind, db::queries::other_canary_kind(slots->next_kind)}) {
        auto outcome = try_kind(connection, kind, receipt, donors, *preferred);
        // An error stops here without trying the other kind; just a refusal moves on.
        if (!outcome) return fail(outcome.error());
        if (auto* made = std::get_if<Canary>(&*outcome)) return Decision(Made{std::move(*made)});
        carried.tried.push_back(
            fmt::format("{}: {}", db::queries::canary_kind_word(kind), std::get<Refused>(*outcome).text));
    }
    return Decision(std::move(carried));
}

std::string joined_reasons(const std::vector<std::string>& reasons) {
    std::string out;
    for (const auto& reason : reasons) {
        if (!out.empty()) out += "; ";
        out += reason;
    }
    return out;
}

}  // namespace

// Returns nothing and reports every outcome through the log, so a caller cannot tell from the call
// whether a canary was made. `now` matters to the donor search alone.
void make_canary(db::DbMutex& db, const CanaryRegistry& registry, const TicketReceipt& receipt,
                 std::chrono::system_clock::time_point now) {
    const DonorSearch search = search_donors(db, registry, receipt, now);
    auto decision = decide_under_lock(db, receipt, search.donors);
    if (!decision) {
        logging::warn(kTarget, "canary not made", {{"receipt_id", receipt.id}, {"error", decision.error().to_string()}});
        return;
    }
    if (std::holds_alternative<NothingOwed>(*decision)) {
        logging::debug(kTarget, "canary slot paid meanwhile; nothing owed", {{"receipt_id", receipt.id}});
        return;
    }
    if (const auto* made = std::get_if<Made>(&*decision)) {
        logging::debug(kTarget, "canary made",
                       {{"receipt_id", receipt.id}, {"canary_id", made->canary.id}, {"kind", made->canary.kind}});
        return;
    }
    std::vector<std::string> tried = std::get<Carried>(*decision).tried;
    // The donor failure comes last, giving "<kind>: <reason>; <kind>: <reason>; donor walk failed:
    // <error>".
    if (search.failure) tried.push_back(*search.failure);
    logging::info(kTarget, "no canary made on this receipt; the owed slot is carried to the next check",
                  {{"receipt_id", receipt.id}, {"tried", joined_reasons(tried)}});
}

Result<bool> canary_process_hit(db::Connection& connection, const TicketReceipt& receipt,
                                const std::vector<std::string>& paths) {
    // The set sorts the paths and drops duplicates, so {b, a, b} is judged as {a, b} and the order
    // in which the caller lists them has no influence.
    const std::set<std::string> ordered(paths.begin(), paths.end());
    return process_admits(connection, receipt, std::vector<std::string>(ordered.begin(), ordered.end()));
}

Result<std::optional<judgement::ZerkPacketInput>> canary_packet_input(db::Connection& connection,
                                                                      const Canary& canary) {
    using Input = std::optional<judgement::ZerkPacketInput>;
    auto receipt = db::queries::find_receipt(connection, canary.receipt_id);
    if (!receipt) return fail(receipt.error());
    // A canary whose receipt cannot be found gives an empty result, not an error.
    if (!*receipt) return Input{};
    auto settings = judgement::effective_zerk_settings(connection, (*receipt)->project_id);
    if (!settings) return fail(settings.error());
    auto input = judgement::gather_ticket_commits(connection, **receipt, *settings);
    if (!input) return fail(input.error());
    if (canary.is_positive()) {
        // The donor's paths are added to the files gathered for the ticket, whereas a negative
        // replaces that list below.
        input->files.insert(input->files.end(), canary.transplanted_paths.begin(), canary.transplanted_paths.end());
        return Input(std::move(*input));
    }
    // A negative canary is judged on the ticket's own files. Only uploadable ones are listed, so a
    // credential file of section one never reaches the packet even if a later step forgot to check.
    auto sections = receipt::parse_sections((*receipt)->sections_json);
    if (!sections) return fail(sections.error());
    // Just the file list is replaced; the rest of the gathered input, such as the repository root,
    // stays as it was.
    input->files.clear();
    for (const auto& path : sections->this_ticket) {
        if (uploadable(path)) input->files.push_back(path);
    }
    return Input(std::move(*input));
}

void load_commit_file(judgement::ZerkPacketInput& input, const Canary& canary) {
    if (!canary.donor_commit) return;
    // Stays empty if the repository, the commit or a usable summary is not available; the donor
    // commit is still attached to the paths below.
    std::string summary;
    if (input.repo_root) {
        if (auto repo = git::open_exact(*input.repo_root)) {
            git_object* object = nullptr;
            if (git_revparse_single(&object, repo->get(), canary.donor_commit->c_str()) == 0) {
                git_object* peeled = nullptr;
                // The name may resolve to an object that is not itself a commit, such as an
                // annotated tag, so it is peeled before the cast.
                if (git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) == 0) {
                    const char* text = git_commit_summary(reinterpret_cast<git_commit*>(peeled));
                    // The text belongs to the commit object and must be copied before that is
                    // freed. A missing summary or one that is not valid UTF-8 is left out.
                    if (text != nullptr && util::text::is_valid_utf8(text)) summary = text;
                    git_object_free(peeled);
                }
                git_object_free(object);
            }
        }
    }
    for (const auto& path : canary.transplanted_paths) {
        // Keyed by the slash form of the path. The assignment replaces any entry already there, so
        // a transplanted file shows the donor commit as its whole history.
        input.file_commits[util::slash_path(path)] = {judgement::FileCommit{*canary.donor_commit, summary}};
    }
}

}  // namespace kestrune::services::policy
