// The update commands: the verified check on request, the pending offer, and the install, which
// downloads and unpacks a verified release while the program runs and then ends the program in
// favour of the new one. Only a failure before the exit teardown answers; after it, nothing can.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "logging/log.hpp"
#include "updater/pending_update.hpp"
#include "updater/release_feed.hpp"
#include "updater/release_install.hpp"
#include "updater/verified_check.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

namespace {

constexpr const char* kPendingTarget = "kestrune_lib::updater::pending";

updater::CheckSettings check_settings(CommandCall& call) {
    const auto& config = call.host().builtin_config();
    return updater::CheckSettings{config.version, config.plugins, updater::cohort_marker(), {}};
}

// The download's messages on the page's channel, each as {"event":…,"data":…}.
updater::DownloadProgress channel_progress(CommandHost& host, std::uint32_t channel) {
    updater::DownloadProgress progress;
    progress.started = [&host, channel](std::optional<std::uint64_t> length) {
        util::json::Writer out;
        out.begin_object().member("event", "Started").key("data").begin_object().key("contentLength");
        if (length) out.value(*length);
        else out.null();
        out.end_object().end_object();
        host.send_on_channel(channel, out.take());
    };
    progress.progress = [&host, channel](std::uint64_t chunk, std::uint64_t downloaded) {
        util::json::Writer out;
        out.begin_object().member("event", "Progress").key("data").begin_object();
        out.member("chunkLength", chunk).member("downloaded", downloaded).end_object().end_object();
        host.send_on_channel(channel, out.take());
    };
    progress.finished = [&host, channel] { host.send_on_channel(channel, R"({"event":"Finished"})"); };
    return progress;
}

// The download or unpacking failed: the offer stays for a retry.
Outcome install_failed(updater::PendingUpdate& pending, const AppError& error) {
    const auto text = error.to_string();
    logging::warn(kPendingTarget, "updater: download/install failed; offer kept for retry", {{"error", text}});
    if (auto applied = updater::apply_pending_event(pending, updater::PendingEvent::install_failed(text)); !applied) {
        return fail(std::move(applied.error()));
    }
    return fail(error);
}

}  // namespace

Outcome install_update(CommandCall& call) {
    auto pending_handle = call.pending_update();
    if (!pending_handle) return fail(std::move(pending_handle.error()));
    auto channel = call.channel("onEvent");
    if (!channel) return fail(std::move(channel.error()));
    auto& pending = **pending_handle;

    auto started = updater::apply_pending_event(pending, updater::PendingEvent::install_started());
    if (!started) return fail(std::move(started.error()));
    if (started->rejection) return fail(AppError::conflict(started->rejection->text()));

    std::optional<updater::ReleaseUpdate> update;
    {
        auto slot = pending.slot.lock();
        if (!slot) return fail(updater::pending_lock_poisoned());
        update = **slot;
    }
    if (!update) {
        // `available` always comes with its release; should it not, the state leaves `installing`
        // (or every later check is refused until a restart) and drops the offer too, since an
        // offer without its release would only bring the page back here.
        const std::string nothing = "no pending update; call check_for_update first";
        for (auto event : {updater::PendingEvent::install_failed(nothing), updater::PendingEvent::up_to_date()}) {
            if (auto applied = updater::apply_pending_event(pending, std::move(event)); !applied) return fail(std::move(applied.error()));
        }
        return fail(AppError::conflict(nothing));
    }

    const auto feed = updater::release_feed();
    if (!feed) return install_failed(pending, AppError::unavailable(std::string(updater::kUpdatesNotConfigured)));
    auto pubkey = updater::updater_pubkey(call.host().builtin_config().plugins);
    if (!pubkey) return install_failed(pending, pubkey.error());
    auto installation = updater::current_installation();
    if (!installation) return install_failed(pending, installation.error());
    auto prepared = updater::prepare_release(*update, *feed, *pubkey, *installation, channel_progress(call.host(), *channel));
    if (!prepared) return install_failed(pending, prepared.error());

    call.host().run_exit_teardown_before_install();
    updater::swap_and_start(*prepared);
}

Outcome check_for_update(CommandCall& call) {
    auto pending = call.pending_update();
    if (!pending) return fail(std::move(pending.error()));
    return updater::check_for_update_now(**pending, check_settings(call));
}

Outcome get_pending_update(CommandCall& call) {
    auto pending = call.pending_update();
    if (!pending) return fail(std::move(pending.error()));
    return updater::pending_offer_json(**pending);
}

// What the settings page shows: whether this build looks for updates, on which channel, how the
// last check ended and what the previous run's install left to say.
Outcome get_update_status(CommandCall& call) {
    auto pending_handle = call.pending_update();
    if (!pending_handle) return fail(std::move(pending_handle.error()));
    auto& pending = **pending_handle;
    std::optional<updater::LastCheck> last;
    if (auto cell = pending.last_check.lock()) last = **cell;
    else return fail(updater::pending_lock_poisoned());
    std::optional<std::string> previous;
    if (auto cell = pending.previous_install_failure.lock()) previous = **cell;
    else return fail(updater::pending_lock_poisoned());

    const bool beta = updater::is_beta_cohort(updater::cohort_marker());
    util::json::Writer out;
    out.begin_object().member("updatesOn", updater::release_feed().has_value());
    out.member("channel", updater::channel_name(beta ? updater::UpdateChannel::Beta : updater::UpdateChannel::Prod));
    out.member("currentVersion", call.host().builtin_config().version).key("lastCheck");
    if (last) {
        out.begin_object().member("at", last->at).member("outcome", last->outcome).key("error");
        if (last->error.empty()) out.null();
        else out.value(last->error);
        out.end_object();
    } else {
        out.null();
    }
    out.key("previousInstallFailure");
    if (previous) out.value(*previous);
    else out.null();
    return out.end_object().take();
}

}  // namespace kestrune::ipc
