/*
 * Opens the databases and gathers the settings and secrets that make up the application state,
 * then attaches the services to it. Helpers for the optional parts log their failure and return an
 * empty value, while the required parts return their error and end the assembly. Everything is
 * first collected in locals, and the state object is created only when nothing that returns an
 * error is left to do. Two folders are involved: one under the application data folder for the
 * main and version databases, one in the user's profile for the registry, the sign-in database and
 * the local token.
 */
#include "startup/app_state_assembly.hpp"

#include <system_error>

#include <fmt/format.h>

#include "api/local_token.hpp"
#include "core/env_settings.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "db/registry/registry_identity.hpp"
#include "integrations/connected_folder.hpp"
#include "integrations/developer_originals.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "sync/projection.hpp"
#include "util/random.hpp"

namespace kestrune::startup {

namespace {

constexpr const char* kTarget = "kestrune_lib::startup";
constexpr std::size_t kUiCapabilityBytes = 32;
// The one schema version of auth.db that is backed up before opening: a file at version 1 is
// copied, a file at version 2 is not.
constexpr std::uint32_t kAuthDbBackupVersion = 1;

// symlink_status does not follow links, so even a dangling link counts as something already there.
// A lookup that fails for another reason yields a type other than not_found and also returns
// success, leaving the error to the database opener.
Result<void> ensure_data_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // Something already there (folder or not) is left alone; opening the databases decides.
    if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::not_found) return {};
    return platform::create_dirs(dir);
}

// A null result is the failure signal; the cause is only in the log, so whoever uses the registry
// has to allow for null.
std::shared_ptr<app::GuardedConnection> open_registry() {
    auto home = home_data_dir();
    if (!home) {
        logging::error(kTarget, "could not resolve registry.db path",
                       {{"database", kRegistryDbFileName}, {"error", home.error().to_string()}});
        return nullptr;
    }
    auto conn = db::open_registry_db(*home / kRegistryDbFileName);
    if (!conn) {
        logging::warn(kTarget, "registry.db unavailable", {{"database", kRegistryDbFileName}, {"error", conn.error().to_string()}});
        return nullptr;
    }
    return std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
}

// Needs the registry as well, because removing tokens of another sign-in instance also has to
// clear the identity cached there. The registry may be null when its own opening failed.
std::shared_ptr<app::GuardedConnection> open_auth(const std::shared_ptr<app::GuardedConnection>& registry) {
    auto home = home_data_dir();
    if (!home) {
        logging::warn(kTarget, "home directory unknown; auth.db unavailable", {{"database", kAuthDbFileName}});
        return nullptr;
    }
    const auto path = *home / kAuthDbFileName;
    // The copy is made before the connection below is opened and the schema is touched. A failed
    // copy is logged and does not stop the opening.
    if (const auto version = db::db_file_user_version(path); version == kAuthDbBackupVersion) {
        if (auto backup = db::backup_db_file(path, version)) {
            logging::info(kTarget, "pre-migration backup created",
                          {{"database", kAuthDbFileName}, {"old_version", version}, {"backup", backup->string()}});
        } else {
            logging::warn(kTarget, "pre-migration backup failed; proceeding without backup",
                          {{"database", kAuthDbFileName}, {"error", backup.error().to_string()}});
        }
    }
    db::OpenOptions options;
    auto conn = db::Connection::open(path, options);
    if (!conn) {
        logging::error(kTarget, "could not open auth.db", {{"database", kAuthDbFileName}, {"error", conn.error().to_string()}});
        return nullptr;
    }
    // Tokens of another sign-in instance than the configured one go before anything reads them.
    const std::optional<std::string> issuer = services::auth::clerk_frontend_api();
    // Three outcomes: an error, true when stored tokens were removed, and false when they were
    // left. The error path returns before the connection is wrapped, so it closes with this
    // function.
    auto cleared = db::open_auth_db(*conn, issuer);
    if (!cleared) {
        logging::error(kTarget, "auth.db schema init failed",
                       {{"database", kAuthDbFileName}, {"error", cleared.error().to_string()}, {"phase", "schema_init"}});
        return nullptr;
    }
    // Without this the registry would go on naming the identity that belonged to the removed
    // tokens.
    if (*cleared) db::registry::clear_registry_identity(registry.get());
    return std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
}

// Nullopt stands for offline mode, whether the variable is unset or its address is refused; the
// two cases differ only in the log, at info and warn level.
std::optional<std::string> gateway_url() {
    auto url = core::env_text(manifest::kGatewayUrlVariable);
    if (!url) {
        logging::info(kTarget, "gateway client not configured",
                      {{"error", fmt::format("{} is not set", manifest::kGatewayUrlVariable)}, {"mode", "offline"}});
        return url;
    }
    // Gateway calls carry the session bearer, so an address they would refuse counts as none here
    // too: the page and the health answer then say offline instead of waiting for a judgement.
    if (!services::gateway::is_trusted_gateway_url(*url)) {
        logging::warn(kTarget, "gateway client not configured",
                      {{"error", fmt::format("{} is neither https:// nor http:// to a loopback host",
                                             manifest::kGatewayUrlVariable)},
                       {"mode", "offline"}});
        return std::nullopt;
    }
    return url;
}

}  // namespace

// Runs several times during one assembly, so the folder is usually there already and creating it
// has to succeed in that case too.
Result<std::filesystem::path> home_data_dir() {
    auto profile = platform::profile_dir();
    if (!profile) return fail(core::IoError::not_found("could not determine home directory"));
    auto dir = *profile / kDataFolderName;
    if (auto made = platform::create_dirs(dir); !made) return std::unexpected(made.error());
    return dir;
}

// The identifier must be a relative name: joining an absolute path would replace the roaming
// folder instead of extending it.
Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return fail(core::ShellError{"unknown path: could not resolve the application data folder"});
    return *roaming / std::filesystem::path(std::string(identifier));
}

// The order matters: the originals and connected-folder homes are set before any database opens,
// and pending events are delivered before the services are attached. An early return destroys the
// locals, which closes whatever was opened so far.
Result<AssembledState> assemble_app_state(const std::filesystem::path& app_data_dir, SidecarLocator sidecar_locator,
                                          std::uint16_t mcp_port) {
    const auto data_dir = app_data_dir / kDataFolderName;
    if (auto made = ensure_data_folder(data_dir); !made) return std::unexpected(made.error());
    // The copies of the developer's agent files live here, where no clean of a project reaches.
    integrations::set_originals_home(data_dir);
    // So do the notes of which folder each project's agents are connected in.
    integrations::set_connected_folders_home(data_dir);

    auto main_db = db::open_main_db_at_start(data_dir / kMainDbFileName, services::judgement::reset_tuned_zerk_settings);
    if (!main_db) return std::unexpected(main_db.error());
    auto version_db = db::open_version_db(data_dir / kVersionDbFileName);
    if (!version_db) return std::unexpected(version_db.error());
    // Events a stop left between the two databases reach the history before any new one.
    sync::deliver_spec_events(*main_db, *version_db);

    // The registry comes first because open_auth may have to clear the identity it holds. Either
    // pointer may be null from here on.
    auto registry = open_registry();
    auto auth = open_auth(registry);
    auto gateway = gateway_url();

    // The same lookup that costs open_registry and open_auth only their database is fatal here,
    // since the local token has no other place to live.
    auto home = home_data_dir();
    if (!home) return std::unexpected(home.error());
    auto token = api::load_or_create_local_token(*home);
    if (!token) return std::unexpected(token.error());

    // Drawn anew for each assembly and not written to disk here, so a value from an earlier run
    // does not match.
    auto capability = util::random::random_hex(kUiCapabilityBytes);
    if (!capability) return fail(AppError::other("the secure random generator failed while drawing the UI capability"));

    auto state = std::make_shared<app::AppState>();
    state->db = std::make_shared<db::DbMutex>(std::move(*main_db));
    state->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version_db)));
    state->app_data_dir = app_data_dir;
    state->registry = std::move(registry);
    state->auth_db = std::move(auth);
    state->gateway_url = std::move(gateway);
    state->local_api_token = std::move(*token);
    state->ui_capability = std::move(*capability);
    state->sidecar_locator = std::move(sidecar_locator);
    state->mcp_http_port.store(mcp_port);
    // Comes after every field above is set, so the services are attached to a filled state,
    // including the port and any null registry or sign-in database.
    app::attach_services(*state);

    // Reads the gateway from the state because the local was moved from. The databases_open field
    // speaks for the main and version databases, whose failure would have returned earlier; the
    // other two may be missing.
    logging::info(kTarget, "app state assembled",
                  {{"databases_open", true}, {"gateway_configured", state->gateway_url.has_value()}});
    return AssembledState{std::move(state)};
}

}  // namespace kestrune::startup
