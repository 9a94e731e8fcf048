// The program with its desktop window, on a display and a session bus of the test's own: the
// window and its page, the tray over the StatusNotifier protocol, closing to the tray with its
// one-time notice, a second start, the theme, the native dialogs, the page's permissions and links
// to other sites. Skipped only where the build has no window shell (no WebKitGTK).
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk_desktop_fixture.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/running_program.hpp"
#include "util/base64url.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

constexpr int kDashboardColours = 400;

bool built_with_window() { return fs::exists(kestrune_binary().parent_path() / shell::gtk::kWindowShellModule); }

// A shell command's standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class GtkWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!built_with_window()) GTEST_SKIP() << "this build has no window shell (WebKitGTK missing)";
        ASSERT_FALSE(desktop_.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(desktop_.bus_address().empty()) << "dbus-daemon did not start";
        services_ = std::make_unique<FakeDesktopServices>(desktop_.bus_address(), with_tray_host());
        ASSERT_TRUE(services_->connected());
        std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << opened_.string() << "\"\n";
        fs::permissions(recorder_, fs::perms::owner_all);
        app_ = start();
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    }

    virtual bool with_tray_host() const { return true; }
    // Settings a test adds to the program's start.
    virtual std::map<std::string, std::string> extra_env() const { return {}; }

    std::unique_ptr<RunningProgram> start() {
        ProgramOptions options;
        options.args = {};
        options.env = {{"DISPLAY", desktop_.display()},
                       {"DBUS_SESSION_BUS_ADDRESS", desktop_.bus_address()},
                       {"KESTRUNE_SHELL_TEST_HOOKS", "1"},
                       {"KESTRUNE_OPENER", recorder_.string()}};
        for (const auto& [name, value] : extra_env()) options.env[name] = value;
        return std::make_unique<RunningProgram>(home_, options);
    }

    json window_state() {
        auto answer = app_->ipc("__shell/window_state");
        if (!answer || answer->status != 200) return json::object();
        return json::parse(answer->body);
    }
    bool window_visible() { return window_state().value("visible", false); }
    // Runs a function body in the window's page; its awaited value.
    json page(const std::string& script) {
        auto answer = app_->ipc("__shell/page_script", json{{"script", script}}.dump());
        if (!answer) return "no answer";
        if (answer->status != 200) return answer->body;
        return json::parse(answer->body);
    }
    bool dashboard_rendered() {
        return poll_until([&] { return page("return document.getElementById('boot-splash') === null && "
                                            "document.body.innerText.includes('Dashboard');") == true; },
                          30s);
    }
    int records(const std::string& message) { return static_cast<int>(home_.log_records_with_message(message).size()); }
    std::string opened() { return read_text(opened_); }

    TestDesktop desktop_;
    std::unique_ptr<FakeDesktopServices> services_;
    ProgramHome home_;
    fs::path recorder_ = home_.root() / "opener.sh";
    fs::path opened_ = home_.root() / "opened.txt";
    std::unique_ptr<RunningProgram> app_;
};

TEST_F(GtkWindowTest, TheWindowShowsTheDashboardAndItsPageReachesTheLocalApi) {
    const auto state = window_state();
    EXPECT_EQ(state.value("title", ""), "Kestrune");
    EXPECT_EQ(state["size"], json::array({1280, 800}));
    EXPECT_EQ(state["min_size"], json::array({960, 640}));
    EXPECT_EQ(state.value("visible", false), true);
    // The desktop sees the same window: its name and the minimum size it asked for.
    const std::string hints = output_of("xprop -display " + desktop_.display() + " -name Kestrune WM_NAME WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("\"Kestrune\""), std::string::npos) << hints;
    EXPECT_NE(hints.find("minimum size: 960 by 640"), std::string::npos) << hints;
    EXPECT_EQ(records("starting with the desktop window"), 1);

    ASSERT_TRUE(dashboard_rendered()) << page("return document.body.innerText;");
    // Kept beside the build as the window's picture, taken off the display once the dashboard is
    // on it: a blank window shows one colour and the boot splash under two hundred, the dashboard's
    // panels, text and icons many more.
    const fs::path artefacts = kestrune_binary().parent_path() / "window-artefacts";
    fs::create_directories(artefacts);
    const fs::path shot = artefacts / "dashboard.png";
    int colours = 0;
    EXPECT_TRUE(poll_until([&] {
        output_of("import -display " + desktop_.display() + " -window root '" + shot.string() + "'");
        colours = std::atoi(output_of("convert '" + shot.string() + "' -format %k info: 2>/dev/null").c_str());
        return colours > kDashboardColours;
    })) << colours << " colours in " << shot;

    // The page, from its own origin in the webview, creates a project through the local API.
    const json created = page(R"js(
        const secret = sessionStorage.getItem('kestrune_ipc_secret');
        const call = async (c) => JSON.parse(await (await fetch('/ipc/' + c, {method: 'POST', headers: {'X-Kestrune-Ipc': secret}, body: '{}'})).text());
        const base = await call('get_api_base');
        const response = await fetch(base + '/api/v1/internal/project', {method: 'POST', body: JSON.stringify({name: 'made-in-the-window', goal_statement: 'g'}),
          headers: {'Content-Type': 'application/json', 'X-Kestrune-Actor': 'user', 'X-Kestrune-Local-Token': await call('get_local_api_token'),
                    'X-Kestrune-UI-Capability': await call('get_ui_capability')}});
        return response.status;)js");
    EXPECT_EQ(created, 201);
    auto listed = app_->request("GET", "/api/v1/internal/projects", {{"X-Kestrune-Local-Token", app_->api_token()}});
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find("made-in-the-window"), std::string::npos) << listed->body;
}

// The window shell is loaded only for a window: a headless start on the same desktop maps none of
// its libraries, so it pays nothing for them; a copy of the program without the module beside it
// runs headless and says why.
TEST_F(GtkWindowTest, OnlyTheWindowsStartMapsTheWindowShellAndWithoutItTheProgramRunsHeadless) {
    const auto mapped = [](const RunningProgram& program) { return read_text("/proc/" + std::to_string(program.pid()) + "/maps"); };
    const std::string module(shell::gtk::kWindowShellModule);
    const std::string window_maps = mapped(*app_);
    EXPECT_NE(window_maps.find(module), std::string::npos);
    EXPECT_NE(window_maps.find("libwebkit2gtk"), std::string::npos);

    ProgramHome headless_home;
    ProgramOptions options;  // --headless
    options.env = {{"DISPLAY", desktop_.display()}, {"DBUS_SESSION_BUS_ADDRESS", desktop_.bus_address()}};
    RunningProgram headless(headless_home, options);
    ASSERT_TRUE(headless.wait_booted()) << headless.stderr_text();
    const std::string headless_maps = mapped(headless);
    for (const std::string& library : {module, std::string("libwebkit2gtk"), std::string("libgtk-3")}) {
        EXPECT_EQ(headless_maps.find(library), std::string::npos) << library;
    }
    headless.stop();

    const fs::path alone = headless_home.root() / "installed";
    fs::create_directories(alone);
    fs::copy_file(kestrune_binary(), alone / "kestrune");
    ProgramOptions windowed;
    windowed.args = {};
    windowed.env = options.env;
    windowed.binary = alone / "kestrune";
    RunningProgram without_module(headless_home, windowed);
    ASSERT_TRUE(without_module.wait_booted()) << without_module.stderr_text();
    const auto said = headless_home.log_records_with_message("running headless");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1]["fields"].value("reason", "").find("the window shell did not load"), std::string::npos) << said[1].dump();
    EXPECT_EQ(headless_home.log_records_with_message("starting with the desktop window").size(), 0u);
}

TEST_F(GtkWindowTest, ThePageMayCallOnlyGrantedPluginCommandsAndOtherSitesOpenInTheBrowser) {
    ASSERT_TRUE(dashboard_rendered());
    const std::string call = R"js(
        const secret = sessionStorage.getItem('kestrune_ipc_secret');
        const r = await fetch('/ipc/' + encodeURIComponent(NAME), {method: 'POST', headers: {'X-Kestrune-Ipc': secret}, body: ARGS});
        return r.status + ' ' + await r.text();)js";
    auto plugin = [&](const std::string& name, const json& args = json::object()) {
        std::string script = call;
        script.replace(script.find("NAME"), 4, json(name).dump());
        script.replace(script.find("ARGS"), 4, json(args.dump()).dump());
        return page(script).get<std::string>();
    };
    EXPECT_EQ(plugin("plugin:window|close"), "400 Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(plugin("plugin:dialog|message"), "400 Command plugin:dialog|message not allowed by ACL");
    EXPECT_EQ(plugin("plugin:window|Is_maximized"), "400 Command plugin:window|Is_maximized not allowed by ACL");

    const std::string origin = page("return location.origin;").get<std::string>();
    page("location.href = 'https://docs.example.org/guide'; return null;");
    EXPECT_TRUE(poll_until([&] { return opened().find("https://docs.example.org/guide\n") != std::string::npos; })) << opened();
    // The page's own road for its links: the granted shell command.
    EXPECT_EQ(plugin("plugin:shell|open", {{"path", "https://example.org/elsewhere"}}), "200 null");
    EXPECT_TRUE(poll_until([&] { return opened().find("https://example.org/elsewhere\n") != std::string::npos; })) << opened();
    // The window stayed on the program's page.
    EXPECT_EQ(page("return location.origin;"), origin);
    EXPECT_EQ(origin, "http://127.0.0.1:" + std::to_string(app_->port()));
}

TEST_F(GtkWindowTest, TheTrayClosingToItASecondStartAndQuitting) {
    ASSERT_TRUE(poll_until([&] { return !services_->items().empty(); })) << app_->stderr_text();
    GVariant* layout = nullptr;
    ASSERT_TRUE(services_->call_item("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &layout));
    const std::string printed = [&] {
        gchar* text = g_variant_print(layout, FALSE);
        std::string copy = text;
        g_free(text);
        g_variant_unref(layout);
        return copy;
    }();
    EXPECT_NE(printed.find("'Show Kestrune'"), std::string::npos) << printed;
    EXPECT_NE(printed.find("'Quit Kestrune'"), std::string::npos) << printed;
    EXPECT_LT(printed.find("'Show Kestrune'"), printed.find("'Quit Kestrune'")) << printed;
    // The icon is the window's own 32 × 32 picture; the tooltip names the program.
    auto item_property = [&](const char* name) {
        GVariant* reply = nullptr;
        EXPECT_TRUE(services_->call_item("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), &reply));
        GVariant* value = nullptr;
        if (reply) {
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
        }
        return value;
    };
    if (GVariant* pixmaps = item_property("IconPixmap")) {
        ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(std::make_pair(width, height), std::make_pair(32, 32));
        EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
        g_variant_unref(bytes);
        g_variant_unref(pixmaps);
    }
    if (GVariant* tooltip = item_property("ToolTip")) {
        const gchar* title = nullptr;
        g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
        EXPECT_STREQ(title, "Kestrune");
        g_variant_unref(tooltip);
    }

    // Closing hides the window; the program goes on, and says so once per profile.
    auto close = [&] { return app_->ipc("__shell/close_requested"); };
    ASSERT_EQ(close()->body, R"({"prevented":true})");
    EXPECT_FALSE(window_visible());
    ASSERT_TRUE(poll_until([&] { return services_->notices().size() == 1; }));
    EXPECT_EQ(services_->notices()[0].summary, "Kestrune is still running");
    EXPECT_EQ(services_->notices()[0].body, "Kestrune is in the system tray. Right-click the tray icon to quit.");
    EXPECT_EQ(app_->get("/api/v1/health")->status, 200);

    // A right click only opens the menu; a primary click brings the window back.
    ASSERT_TRUE(services_->call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 10, 10)));
    EXPECT_FALSE(window_visible());
    ASSERT_TRUE(services_->call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
    EXPECT_TRUE(poll_until([&] { return window_visible(); }));

    // "Show Kestrune" after a second close; the notice is not shown again.
    ASSERT_EQ(close()->body, R"({"prevented":true})");
    ASSERT_TRUE(services_->call_item("/MenuBar", "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u)));
    EXPECT_TRUE(poll_until([&] { return window_visible(); }));
    std::this_thread::sleep_for(300ms);  // time for a second notice, which must not come
    EXPECT_EQ(services_->notices().size(), 1u);
    const auto prefs = json::parse(read_text(home_.home() / ".local/share/dev.kestrune.desktop/app-prefs.json"), nullptr, false);
    EXPECT_EQ(prefs.value("first_close_notified", false), true);

    // A second start hands over, and the hidden window comes forward with the focus.
    ASSERT_EQ(close()->body, R"({"prevented":true})");
    {
        ProgramOptions options;
        options.args = {};
        options.env = {{"DISPLAY", desktop_.display()}, {"DBUS_SESSION_BUS_ADDRESS", desktop_.bus_address()}};
        RunningProgram second(home_, options);
        EXPECT_EQ(second.wait_exit(), 0);
    }
    EXPECT_TRUE(poll_until([&] {
        const auto state = window_state();
        return state.value("visible", false) && state.value("focused", false);
    })) << window_state().dump();
    EXPECT_EQ(records("second app instance attempted to launch; revealing the existing window"), 1);

    // "Quit Kestrune" runs the exit teardown: the program ends with 0 and its manifest is gone.
    ASSERT_TRUE(services_->call_item("/MenuBar", "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u)));
    EXPECT_EQ(app_->wait_exit(), 0) << app_->stderr_text();
    EXPECT_FALSE(fs::exists(home_.manifest()));
    EXPECT_EQ(records("app exit: teardown starting"), 1);
}

TEST_F(GtkWindowTest, TheThemePreferenceAndTheDesktopsSetting) {
    auto set = [&](const std::string& preference) {
        return app_->ipc("set_theme_preference", json{{"preference", preference}}.dump())->body;
    };
    auto looks = [&](const char* theme, int r, int g, int b) {
        return poll_until([&] {
            const auto state = window_state();
            return state.value("effective_theme", "") == theme && state["background"] == json::array({r, g, b, 255});
        }, 5s);
    };
    EXPECT_TRUE(looks("light", 255, 255, 255)) << window_state().dump();
    EXPECT_EQ(set("dark"), R"("dark")");
    EXPECT_TRUE(looks("dark", 5, 6, 8)) << window_state().dump();
    EXPECT_EQ(window_state()["theme"], "dark");
    // A forced theme does not follow the desktop.
    services_->set_color_scheme(2);
    std::this_thread::sleep_for(300ms);  // time for the desktop's change to arrive, which a forced theme ignores
    EXPECT_TRUE(looks("dark", 5, 6, 8)) << window_state().dump();

    EXPECT_EQ(set("system"), R"("system")");
    EXPECT_TRUE(window_state()["theme"].is_null());
    EXPECT_TRUE(looks("light", 255, 255, 255)) << window_state().dump();
    services_->set_color_scheme(1);
    EXPECT_TRUE(looks("dark", 5, 6, 8)) << window_state().dump();
    services_->set_color_scheme(0);
    EXPECT_TRUE(looks("light", 255, 255, 255)) << window_state().dump();
    // Theme changes on Linux say nothing of Windows' title bars.
    EXPECT_EQ(records("could not resolve window HWND; skipping native title-bar theming"), 0);

    // A stored dark theme is the window's from the start.
    EXPECT_EQ(set("dark"), R"("dark")");
    app_->signal(SIGINT);
    ASSERT_EQ(app_->wait_exit(), 0);
    app_ = start();
    ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    EXPECT_EQ(window_state()["theme"], "dark");
    EXPECT_TRUE(looks("dark", 5, 6, 8)) << window_state().dump();
}

TEST_F(GtkWindowTest, TheFolderAndSaveDialogsAreGtksOwn) {
    auto open_dialog = [&](const std::string& kind) {
        std::uint64_t id = 0;
        EXPECT_TRUE(poll_until([&] {
            const auto listed = json::parse(app_->ipc("__shell/dialog")->body);
            for (const auto& shown : listed["shown"]) {
                if (shown["open"] == true && shown["kind"] == kind) id = shown["id"].get<std::uint64_t>();
            }
            return id != 0;
        }));
        return id;
    };
    auto answer = [&](std::uint64_t id, const json& choice) {
        json body = choice;
        body["id"] = id;
        return app_->ipc("__shell/dialog", body.dump())->status;
    };

    const fs::path folder = home_.root() / "a project";
    fs::create_directories(folder);
    auto picked = std::async(std::launch::async, [&] { return app_->ipc("select_project_directory")->body; });
    const auto folder_dialog = open_dialog("folder");
    EXPECT_TRUE(poll_until([&] { return records("native file dialog shown") == 1; }));
    EXPECT_EQ(answer(folder_dialog, {{"path", folder.string()}}), 200);
    EXPECT_EQ(picked.get(), json(folder.string()).dump());

    auto cancelled = std::async(std::launch::async, [&] { return app_->ipc("select_project_directory")->body; });
    EXPECT_EQ(answer(open_dialog("folder"), {{"cancel", true}}), 200);
    EXPECT_EQ(cancelled.get(), "null");

    const fs::path archive = home_.root() / "logs.zip";
    auto exported = std::async(std::launch::async, [&] { return app_->ipc("export_diagnostic_logs")->body; });
    const auto save_dialog = open_dialog("save");
    ASSERT_TRUE(poll_until([&] { return records("native file dialog shown") == 3; }));
    const auto shown = home_.log_records_with_message("native file dialog shown").back()["fields"];
    const std::string name = shown.value("current_name", "");
    EXPECT_TRUE(name.starts_with("kestrune-logs-") && name.ends_with(".zip")) << shown.dump();
    EXPECT_EQ(shown.value("filter", ""), "ZIP Archive");
    EXPECT_EQ(answer(save_dialog, {{"path", archive.string()}}), 200);
    EXPECT_EQ(exported.get(), json(archive.string()).dump());
    EXPECT_TRUE(fs::file_size(archive) > 0);
}

class GtkWindowWithoutTrayHostTest : public GtkWindowTest {
protected:
    bool with_tray_host() const override { return false; }
};

// Stock GNOME draws no tray icons: a window hidden there could not be brought back from anything
// the desktop shows. Closing minimises it instead (it stays one of the desktop's windows), the
// notice says so, and a second start brings it forward.
TEST_F(GtkWindowWithoutTrayHostTest, ClosingMinimisesTheWindowTheNoticeSaysHowToGetItBackAndSessionEndTearsDown) {
    EXPECT_TRUE(poll_until([&] { return records("no StatusNotifier host is present; the tray icon shows once a host starts") == 1; }));
    ASSERT_EQ(app_->ipc("__shell/close_requested")->body, R"({"prevented":true})");
    ASSERT_TRUE(poll_until([&] { return services_->notices().size() == 1; }));
    EXPECT_EQ(services_->notices()[0].body, "The window was minimised, not closed. Start Kestrune again to bring it back.");
    EXPECT_TRUE(window_visible()) << window_state().dump();
    const std::string mapped = output_of("xwininfo -display " + desktop_.display() + " -name Kestrune");
    EXPECT_NE(mapped.find("IsViewable"), std::string::npos) << mapped;
    EXPECT_TRUE(poll_until([&] {
        const auto prefs = json::parse(read_text(home_.home() / ".local/share/dev.kestrune.desktop/app-prefs.json"), nullptr, false);
        return prefs.is_object() && prefs.value("first_close_notified", false);
    }));
    EXPECT_EQ(app_->get("/api/v1/health")->status, 200);
    {
        ProgramOptions options;
        options.args = {};
        options.env = {{"DISPLAY", desktop_.display()}, {"DBUS_SESSION_BUS_ADDRESS", desktop_.bus_address()}};
        RunningProgram second(home_, options);
        EXPECT_EQ(second.wait_exit(), 0);
    }
    EXPECT_TRUE(poll_until([&] {
        const auto state = window_state();
        return state.value("visible", false) && !state.value("minimized", true);
    })) << window_state().dump();
    EXPECT_EQ(records("no StatusNotifier host is present; the tray icon shows once a host starts"), 1);
    // The end of the desktop session (SIGTERM) still runs the teardown and ends with 0.
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_exit(), 0) << app_->stderr_text();
    EXPECT_FALSE(fs::exists(home_.manifest()));
}

// The window tests' bus starts gnome-keyring on demand, in a home whose keyring folder is empty: a
// Secret Service that answers but has no collection, whose first store would ask the developer to
// choose a password for a new keyring. The program keeps its secrets in the file store instead,
// saying so once; no key use ever runs on the window's thread or waits for a prompt, so the window
// answers throughout, a browser sign-in stores its session, and SIGTERM ends the program within its
// exit budget.
class GtkWindowEmptyKeyringTest : public GtkWindowTest {
protected:
    std::map<std::string, std::string> extra_env() const override {
        return {{"KESTRUNE_CLERK_FRONTEND_API", provider_.base_url()}, {"KESTRUNE_CLERK_OAUTH_CLIENT_ID", kClient}};
    }
    static constexpr const char* kClient = "WindowClient1234";
    FakeOAuthProvider provider_;
};

TEST_F(GtkWindowEmptyKeyringTest, KeyUsesNeverHoldTheWindowAndTheSessionGoesToTheFileStore) {
    constexpr const char* kFallback = "the Secret Service cannot keep secrets here; secrets are kept in the file store";
    ASSERT_TRUE(dashboard_rendered()) << page("return document.body.innerText;");
    // The page's first key use, as the page makes it, answers; the window answers while it runs.
    auto key_use = std::async(std::launch::async, [&] {
        return page(R"js(
            const secret = sessionStorage.getItem('kestrune_ipc_secret');
            const response = await fetch('/ipc/get_session_token', {method: 'POST', headers: {'X-Kestrune-Ipc': secret}, body: '{}'});
            return response.status;)js");
    });
    EXPECT_EQ(window_state().value("title", ""), "Kestrune");
    ASSERT_EQ(key_use.wait_for(20s), std::future_status::ready) << "the page's key use never answered";
    EXPECT_EQ(key_use.get(), 200);

    // A browser sign-in against the stand-in provider stores the session.
    auto command = std::async(std::launch::async, [&] { return app_->ipc("clerk_oauth_login"); });
    std::string url;
    ASSERT_TRUE(poll_until([&] {
        url = opened();
        return url.find("/oauth/authorize?") != std::string::npos;
    })) << "the browser was never opened";
    url = url.substr(0, url.find('\n'));
    const std::string query = url.substr(url.find('?') + 1);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const json claims = {{"iss", provider_.base_url()}, {"aud", kClient}, {"exp", now.count() + 600},
                         {"nonce", form_value(query, "nonce").value_or("")}};
    provider_.queue_token(token_answer("window-access", std::string("window-refresh"), 3600,
                                       "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(claims.dump()) + ".c2ln"));
    const std::string redirect = form_value(query, "redirect_uri").value_or("");
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
    BlockingHttpClient browser(port);
    ASSERT_TRUE(browser.connected());
    auto landed = browser.request("GET /oauth/callback?code=c&state=" + form_value(query, "state").value_or("") +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(landed.has_value());
    EXPECT_NE(landed->body.find("Signed in"), std::string::npos) << landed->body;
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200) << answer->body;
    auto token = app_->ipc("get_session_token");
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->body, "\"window-access\"");
    EXPECT_TRUE(fs::exists(home_.home() / ".local" / "share" / "kestrune-keystore"));
    EXPECT_EQ(records(kFallback), 1);

    // SIGTERM ends the program within its exit budget.
    const auto asked = std::chrono::steady_clock::now();
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_exit(), 0) << app_->stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

}  // namespace
}  // namespace kestrune::testing
