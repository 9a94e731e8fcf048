/*
 * Finds the starting theme by asking the settings portal over the session bus and falls back to
 * GTK's settings when no usable answer comes. Two signal handlers then feed `Impl::changed`, which
 * stores a new theme before it calls the callback. The flag `from_portal` decides between them:
 * once the portal has spoken, the GTK handler stays quiet. Both handlers hold a plain pointer to
 * the `Impl`, whose destructor disconnects them.
 */
#include "shell/gtk/desktop_theme.hpp"

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "logging/log.hpp"

namespace kestrune::shell::gtk {

namespace {

constexpr const char* kTarget = "kestrune::window_chrome";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kPortalTimeoutMs = 1000;
constexpr std::uint32_t kPrefersDark = 1;

// The value inside however many variants the portal wrapped it in (Read wraps twice).
std::optional<Theme> scheme_theme(GVariant* value) {
    // Takes a reference of its own, so that the loop can release each layer in the same way while
    // the caller keeps the value it passed in.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<Theme> theme;
    // Any other type yields no theme, which leaves the caller's present one in place.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        theme = g_variant_get_uint32(inner) == kPrefersDark ? Theme::Dark : Theme::Light;
    }
    g_variant_unref(inner);
    return theme;
}

std::optional<Theme> read_portal(GDBusConnection* bus) {
    // `Read` is tried only when the portal does not know `ReadOne`. Any other failure, such as a
    // timeout, gives up at once, so a silent portal costs one wait of a second and not two.
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                                                      g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &error);
        if (!reply) {
            const bool unknown_method = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            if (error) g_error_free(error);
            if (unknown_method) continue;
            return std::nullopt;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        auto theme = scheme_theme(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return theme;
    }
    return std::nullopt;
}

Theme gtk_setting_theme(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const std::string theme_name = name ? name : "";
    g_free(name);
    // A theme named "Adwaita-dark" counts as dark even when the preference is off.
    const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
    return dark ? Theme::Dark : Theme::Light;
}

}  // namespace

struct DesktopTheme::Impl {
    std::function<void(Theme)> on_change;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    gulong theme_name_handler = 0;
    Theme theme = Theme::Light;
    bool from_portal = false;

    ~Impl() {
        if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (theme_name_handler) g_signal_handler_disconnect(gtk_settings_get_default(), theme_name_handler);
        if (bus) g_object_unref(bus);
    }

    void changed(Theme next) {
        // A repeated value is dropped here, so the callback hears of real changes only.
        if (next == theme) return;
        theme = next;
        logging::info(kTarget, "the desktop's theme changed", {{"theme", std::string(theme_name(next))}});
        if (on_change) on_change(next);
    }
};

DesktopTheme::DesktopTheme(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopTheme::~DesktopTheme() = default;

Theme DesktopTheme::current() const { return impl_->theme; }

std::unique_ptr<DesktopTheme> DesktopTheme::start(std::function<void(Theme)> on_change) {
    auto impl = std::make_unique<Impl>();
    impl->on_change = std::move(on_change);
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (impl->bus) {
        if (auto theme = read_portal(impl->bus)) {
            impl->theme = *theme;
            impl->from_portal = true;
        }
        // Subscribes even when the portal gave no answer: its first color-scheme signal later sets
        // `from_portal` and takes over from GTK's setting.
        impl->subscription = g_dbus_connection_signal_subscribe(
            impl->bus, nullptr, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
                auto* self = static_cast<Impl*>(data);
                const gchar* group = nullptr;
                const gchar* key = nullptr;
                GVariant* value = nullptr;
                // The two strings are borrowed from `parameters`; `value` is a new reference and
                // has to be released below.
                g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
                // The subscription filters on the group alone, so the group's other keys arrive
                // here too.
                if (std::string_view(group) == kAppearance && std::string_view(key) == kColorScheme) {
                    self->from_portal = true;
                    if (auto theme = scheme_theme(value)) self->changed(*theme);
                }
                g_variant_unref(value);
            },
            impl.get(), nullptr);
    }
    if (!impl->from_portal) {
        // Read before the window forces a variant of its own through the same settings object.
        impl->theme = gtk_setting_theme(gtk_settings_get_default());
        impl->theme_name_handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                                                    G_CALLBACK(+[](GtkSettings* settings, GParamSpec*, gpointer data) {
                                                        auto* self = static_cast<Impl*>(data);
                                                        if (!self->from_portal) self->changed(gtk_setting_theme(settings));
                                                    }),
                                                    impl.get());
    }
    logging::debug(kTarget, "desktop theme read", {{"theme", std::string(theme_name(impl->theme))}, {"portal", impl->from_portal}});
    // Moving the unique pointer leaves the `Impl` at its address, so the pointers given to the
    // handlers stay valid.
    return std::unique_ptr<DesktopTheme>(new DesktopTheme(std::move(impl)));
}

}  // namespace kestrune::shell::gtk
