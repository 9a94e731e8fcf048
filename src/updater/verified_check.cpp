/*
 * Decides whether a newer release may be offered, and turns that into a transition of the pending
 * state and an answer for the caller. Both entry points, the desktop command's and the
 * scheduler's, first ask install_gate, then hand the result of run_check to record and answer from
 * the transition it returns. run_check verifies one download of the manifest, has installer_view
 * download and read it again, and compares the two before a release leaves it. No state lock from
 * the gate is held meanwhile, so the state can change during a check; both entry points therefore
 * handle a rejected transition.
 */
#include "updater/verified_check.hpp"

#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/env_settings.hpp"
#include "services/crash_report/cohort.hpp"
#include "logging/log.hpp"
#include "updater/release_feed.hpp"
#include "updater/version_order.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::updater {

namespace {

constexpr const char* kVerifiedTarget = "kestrune_lib::updater::verified";
constexpr std::string_view kBetaCohort = "beta";
constexpr std::string_view kTestCohortSetting = "KESTRUNE_TEST_COHORT_MARKER";
constexpr std::size_t kManifestDepthLimit = 128;

struct NoUpdate {};
struct Failure {
    std::string text;
};
using CheckResult = std::variant<Failure, NoUpdate, ReleaseUpdate>;

// A missing key and a value of another type both give nullopt, so callers can't tell them apart;
// optional fields such as `notes` are then simply left empty.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The installer's own reading of the manifest: the release for this platform, or no update when
// the release is not newer by its own comparison.
Result<std::optional<ReleaseUpdate>> installer_view(const ReleaseFeed& feed, UpdateChannel channel,
                                                   const CheckSettings& settings) {
    const auto url = manifest_url(feed, channel);
    auto bytes = fetch_bytes(feed, url, settings.stop);
    if (!bytes) return fail(std::move(bytes.error()));
    // Nesting is limited to 128 levels, and a repeated key takes its last value:
    // {"version":"1.0.0","version":"1.1.0"} reads as 1.1.0.
    util::json::ReadOptions options;
    options.max_depth = kManifestDepthLimit;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(*bytes, options);
    if (!parsed) return fail(AppError::invalid(fmt::format("release manifest unreadable: {}", parsed.error().to_string())));
    const nlohmann::json& document = *parsed;
    const auto version = document.is_object() ? string_member(document, "version") : std::nullopt;
    if (!version) return fail(AppError::invalid("release manifest has no string `version`"));
    auto newer = compare_versions(settings.running_version, *version);
    // Versions that can't be compared count as no update, not as a failure. The test stands before
    // the platform lookup, so a release that isn't newer raises no error for lacking a build for
    // this platform.
    if (!newer || !*newer) return std::optional<ReleaseUpdate>();
    const nlohmann::json* entry = nullptr;
    if (const auto platforms = document.find("platforms"); platforms != document.end() && platforms->is_object()) {
        if (const auto found = platforms->find(std::string(kPlatformKey)); found != platforms->end()) entry = &*found;
    }
    if (!entry || !entry->is_object()) {
        return fail(AppError::not_found(fmt::format("the release {} has no build for {}", *version, kPlatformKey)));
    }
    auto download = string_member(*entry, "url");
    auto signature = string_member(*entry, "signature");
    if (!download || !signature) {
        return fail(AppError::invalid(fmt::format("the {} build of release {} lacks a string `url` or `signature`", kPlatformKey, *version)));
    }
    ReleaseUpdate update;
    update.info.version = *version;
    update.info.current_version = settings.running_version;
    update.info.notes = string_member(document, "notes");
    // A date that is no RFC 3339 text is left out rather than shown wrong.
    if (auto date = string_member(document, "pub_date"); date && util::time::parse_rfc3339(*date)) update.info.date = *date;
    // `document` and `entry` refer into *parsed, so everything needed from them must be copied out
    // before this move. The whole document travels with the release because run_check compares it
    // with the verified one.
    update.raw_manifest = std::make_shared<const nlohmann::json>(std::move(*parsed));
    update.download_url = std::move(*download);
    update.signature = std::move(*signature);
    update.channel = channel;
    return std::optional<ReleaseUpdate>(std::move(update));
}

CheckResult run_check(const ReleaseFeed& feed, const CheckSettings& settings) {
    const UpdateChannel channel = is_beta_cohort(settings.cohort_marker) ? UpdateChannel::Beta : UpdateChannel::Prod;
    auto pubkey = updater_pubkey(settings.plugin_settings);
    if (!pubkey) return Failure{pubkey.error().to_string()};

    // Each failing step in this lambda ends as plain text, so the single branch after it can log
    // the reason and build the Failure. Both downloads must succeed before verify_manifest is
    // called.
    const auto verified = [&]() -> std::expected<VerifiedManifest, std::string> {
        const auto url = manifest_url(feed, channel);
        auto manifest = fetch_bytes(feed, url, settings.stop);
        if (!manifest) return std::unexpected(manifest.error().to_string());
        auto signature = fetch_bytes(feed, signature_url(feed, channel), settings.stop);
        if (!signature) return std::unexpected(signature.error().to_string());
        if (!util::text::is_valid_utf8(*signature)) return std::unexpected("signature not utf-8: invalid UTF-8 sequence");
        auto checked = verify_manifest(*manifest, *signature, *pubkey, channel, feed);
        if (!checked) return std::unexpected(checked.error().display(feed));
        return std::move(*checked);
    }();
    if (!verified) {
        logging::warn(kVerifiedTarget, "updater: manifest not verified; offering nothing",
                      {{"channel", channel_name(channel)}, {"error", verified.error()}});
        return Failure{fmt::format("update manifest not verified: {}", verified.error())};
    }
    // A verified release that isn't newer ends the check here, without the second download.
    if (!semver_guard(settings.running_version, verified->version)) return NoUpdate{};

    // The result has two layers: an error becomes a Failure, while an empty optional means there
    // is no update.
    auto seen = installer_view(feed, channel, settings);
    if (!seen) return Failure{seen.error().to_string()};
    if (!*seen) return NoUpdate{};
    // Ties the release the installer would fetch to the document whose signature was checked.
    if (!same_json_document(*(*seen)->raw_manifest, *verified->manifest)) {
        logging::warn(kVerifiedTarget, "updater: manifest changed between verification and check; offering nothing",
                      {{"channel", channel_name(channel)}});
        return Failure{"update manifest changed during the check; try again"};
    }
    // installer_view let this release through by compare_versions, so semver_guard is applied once
    // more to the very fields that are handed on.
    if (!semver_guard((*seen)->info.current_version, (*seen)->info.version)) return NoUpdate{};
    return std::move(**seen);
}

// If the lock can't be obtained, the entry is dropped without an error; record still goes on to
// apply the event to the state.
void record_last_check(PendingUpdate& pending, std::string outcome, std::string error = {}) {
    if (auto last = pending.last_check.lock()) **last = LastCheck{util::time::now_rfc3339_millis(), std::move(outcome), std::move(error)};
}

// The state's first look: poisoned, installing, or free to check.
enum class Gate { Poisoned, Installing, Free };
// The lock is released on return, so Free describes one moment and reserves nothing. An install
// may start while the check is downloading.
Gate install_gate(PendingUpdate& pending) {
    auto state = pending.state.lock();
    if (!state) return Gate::Poisoned;
    return (*state)->name == UpdateStateName::Installing ? Gate::Installing : Gate::Free;
}

// Records the result; the transition it led to, or the failure text and the poisoned-lock text.
struct Recorded {
    std::optional<std::string> failure;
    Result<Transition> transition;
};
// last_check is written before the event is applied, so it keeps what the check found even when
// the transition is rejected or fails. The failure text is returned beside the transition because
// a failed check and a failed transition can occur together.
Recorded record(PendingUpdate& pending, CheckResult result) {
    if (auto* failure = std::get_if<Failure>(&result)) {
        record_last_check(pending, "failed", failure->text);
        return {failure->text, apply_pending_event(pending, PendingEvent::check_failed(failure->text))};
    }
    if (std::holds_alternative<NoUpdate>(result)) {
        record_last_check(pending, "up_to_date");
        return {std::nullopt, apply_pending_event(pending, PendingEvent::up_to_date())};
    }
    auto& update = std::get<ReleaseUpdate>(result);
    record_last_check(pending, "available");
    // Copied beforehand because `update` itself is moved in the same call, and C++ doesn't fix the
    // order in which arguments are evaluated.
    auto info = update.info;
    return {std::nullopt, apply_pending_event(pending, PendingEvent::offered(std::move(info)), std::move(update))};
}

}  // namespace

bool is_beta_cohort(std::string_view marker) { return services::crash_report::cohort_from_marker(marker) == kBetaCohort; }

std::string cohort_marker() {
    if (auto test_marker = core::env_text(kTestCohortSetting)) return *test_marker;
    return std::string(services::crash_report::build_cohort_marker());
}

bool same_json_document(const nlohmann::json& a, const nlohmann::json& b) {
    using Type = nlohmann::json::value_t;
    // This is true for signed and unsigned integers alike, so it only separates integers from
    // floating-point values. Thus 1 and 1.0 differ, while 1.0 and 1e0 are both floating-point and
    // match. Signedness is sorted out below: -1 against 5 is false without any conversion.
    const auto integer = [](const nlohmann::json& v) { return v.is_number_integer(); };
    if (a.is_number() && b.is_number()) {
        if (integer(a) != integer(b)) return false;
        if (!integer(a)) return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) return false;  // the reader keeps non-negatives unsigned
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Type::object: {
            // With equal sizes and unique keys, finding each key of `a` in `b` proves that the key
            // sets are the same. {"x":1,"y":2} therefore matches {"y":2,"x":1}.
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto other = b.find(it.key());
                if (other == b.end() || !same_json_document(it.value(), *other)) return false;
            }
            return true;
        }
        // Position counts here, unlike in objects: [1,2] and [2,1] differ.
        case Type::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same_json_document(a[i], b[i])) return false;
            }
            return true;
        }
        // Strings, booleans and null are compared here; numbers have already returned above.
        default: return a == b;
    }
}

// A refusal by the gate or a missing feed returns before record is reached, so neither last_check
// nor the state changes.
Result<std::string> check_for_update_now(PendingUpdate& pending, const CheckSettings& settings) {
    switch (install_gate(pending)) {
        case Gate::Poisoned: return fail(pending_lock_poisoned());
        case Gate::Installing: return fail(AppError::conflict("an update install is in progress"));
        case Gate::Free: break;
    }
    const auto feed = release_feed();
    if (!feed) return fail(AppError::unavailable(std::string(kUpdatesNotConfigured)));
    auto recorded = record(pending, run_check(*feed, settings));
    if (recorded.failure) {
        // When the check failed and its event couldn't be applied either, only the transition's
        // error is returned; scheduled_check joins both texts instead.
        if (!recorded.transition) return fail(std::move(recorded.transition.error()));
        return fail(AppError::unavailable(std::move(*recorded.failure)));
    }
    if (!recorded.transition) return fail(std::move(recorded.transition.error()));
    // A rejected transition answers "null", just like no update, even if the check itself found a
    // release.
    if (recorded.transition->rejection) return std::string("null");
    if (recorded.transition->state.name == UpdateStateName::Available) return update_info_json(recorded.transition->state.info);
    return std::string("null");
}

ScheduledCheckOutcome scheduled_check(PendingUpdate& pending, const CheckSettings& settings) {
    using Kind = ScheduledCheckOutcome::Kind;
    switch (install_gate(pending)) {
        case Gate::Poisoned: return {Kind::Failed, {}, pending_lock_poisoned().to_string()};
        // The skip is noted in last_check, whereas check_for_update_now answers the same case with
        // a conflict error and notes nothing.
        case Gate::Installing: record_last_check(pending, "skipped_installing"); return {Kind::SkippedInstalling, {}, {}};
        case Gate::Free: break;
    }
    const auto feed = release_feed();
    if (!feed) return {Kind::Failed, {}, std::string(kUpdatesNotConfigured)};
    auto recorded = record(pending, run_check(*feed, settings));
    if (recorded.failure) {
        if (!recorded.transition) {
            return {Kind::Failed, {}, fmt::format("{}; {}", *recorded.failure, recorded.transition.error().to_string())};
        }
        return {Kind::Failed, {}, std::move(*recorded.failure)};
    }
    if (!recorded.transition) return {Kind::Failed, {}, recorded.transition.error().to_string()};
    // The check may have found a release, but a rejected transition is reported as a skip. The
    // scheduler then announces nothing and waits its normal period, not the retry delay.
    if (recorded.transition->rejection) return {Kind::SkippedInstalling, {}, {}};
    // The info comes from the state after the transition, so what is announced agrees with what
    // the pending state offers.
    if (recorded.transition->state.name == UpdateStateName::Available) return {Kind::Available, recorded.transition->state.info, {}};
    return {Kind::UpToDate, {}, {}};
}

}  // namespace kestrune::updater
