/*
 * Opens the user's session bus, escapes title and body, and makes one blocking Notify call. The
 * deleters release the connection and the reply on the way out. Three outcomes are kept apart:
 * true when the call succeeded, false when no bus could be opened, an error when the call itself
 * failed.
 */
#include "platform/desktop_notifier.hpp"

#include <cstring>
#include <memory>

#include <systemd/sd-bus.h>

namespace kestrune::platform {

namespace {

// With -1 the notification server picks how long the notification stays.
constexpr int kExpireDefault = -1;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

std::string escape_notification_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // a<b becomes a&lt;b, while text that already reads &lt; becomes &amp;lt;.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

Result<bool> show_desktop_notification(std::string_view title, std::string_view body) {
    sd_bus* raw_bus = nullptr;
    if (const int opened = sd_bus_open_user(&raw_bus); opened < 0) return false;
    std::unique_ptr<sd_bus, BusUnref> bus(raw_bus);
    const std::string summary = escape_notification_markup(title);
    const std::string text = escape_notification_markup(body);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw_reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int called = sd_bus_call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify", &error, &raw_reply, "susssasa{sv}i",
                                          "Kestrune", 0u, "", summary.c_str(), text.c_str(), 0, 0, kExpireDefault);
    std::unique_ptr<sd_bus_message, MessageUnref> reply(raw_reply);
    if (called < 0) {
        // The result is a negative errno, hence the sign change; the message is copied before the
        // error that owns it is freed.
        std::string message = error.message ? error.message : std::strerror(-called);
        sd_bus_error_free(&error);
        return fail(AppError::unavailable("desktop notification failed: " + message));
    }
    sd_bus_error_free(&error);
    return true;
}

}  // namespace kestrune::platform
