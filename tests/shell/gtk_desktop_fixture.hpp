// A desktop of the test's own for the GTK shell: an Xvfb display and a session bus, both started
// for one test and ended with it, and on that bus the desktop services the program talks to,
// played by the test: a StatusNotifier watcher (whose registrations it records), a notification
// server (whose notices it records) and the settings portal's colour scheme (which it changes).
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <memory>

#include "support/bus_loop.hpp"

namespace kestrune::testing {

// Plays the desktop's side of the bus: the constructor puts objects and names on it, handlers
// answer the program's calls and record them, and the test reads copies taken under `mutex_`. The
// handlers hold `this` as their user data, so the object must stay at one address while `loop_`
// runs.
class FakeDesktopServices {
public:
    struct Notice {
        std::string summary, body;
    };

    // With `with_tray_host` false neither the watcher's object nor its name is put on the bus,
    // which is how a desktop without tray icons looks to the program.
    explicit FakeDesktopServices(const std::string& bus_address, bool with_tray_host = true)
        : with_tray_host_(with_tray_host), node_(g_dbus_node_info_new_for_xml(kServices, nullptr), g_dbus_node_info_unref),
          loop_(bus_address, [this](GDBusConnection* bus) {
              bus_ = bus;
              g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                g_dbus_node_info_lookup_interface(node_.get(), "org.freedesktop.Notifications"),
                                                &kVTable, this, nullptr, nullptr);
              g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                g_dbus_node_info_lookup_interface(node_.get(), "org.freedesktop.portal.Settings"),
                                                &kVTable, this, nullptr, nullptr);
              // The names are requested after their objects are registered, so that a client
              // waiting for a name finds the object behind it.
              BusLoop::own(bus, "org.freedesktop.Notifications");
              BusLoop::own(bus, "org.freedesktop.portal.Desktop");
              if (with_tray_host_) {
                  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                                    g_dbus_node_info_lookup_interface(node_.get(), "org.kde.StatusNotifierWatcher"),
                                                    &kVTable, this, nullptr, nullptr);
                  BusLoop::own(bus, "org.kde.StatusNotifierWatcher");
              }
          }) {}
    bool connected() const { return bus_ != nullptr; }
    std::vector<std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<Notice> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // The portal's colour scheme: 0 no preference, 1 dark, 2 light; announced as the portal does.
    void set_color_scheme(std::uint32_t scheme) {
        // Stored before the signal goes out: a client that answers `SettingChanged` by reading the
        // setting again must get the new value.
        color_scheme_.store(scheme);
        g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                      "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
                                      nullptr);
        // Emitting only queues the signal; the flush waits until it is written out. The program
        // may still not have handled it on return, so a test has to wait for the effect.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

    // Calls a method of the program's tray objects, as a tray host does; false when it failed.
    bool call_item(const std::string& path, const char* interface, const char* method, GVariant* args,
                   GVariant** reply_out = nullptr) {
        // The lock is free again before the call below, so the program can register or notify
        // while the test waits for its reply.
        const auto listed = items();
        if (listed.empty()) {
            // `args` comes straight from `g_variant_new` with a floating reference, which the call
            // below would consume. On this early return it is sunk and dropped here, or it would
            // leak.
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return false;
        }
        GError* error = nullptr;
        // Goes to the item registered last, so once a restarted program has registered, the new
        // one is called and not the old. Blocks for at most 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(bus_, listed.back().c_str(), path.c_str(), interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            if (error) g_error_free(error);
            return false;
        }
        // The reply's reference passes to the caller, who must unref it. On failure `reply_out` is
        // left as it was.
        if (reply_out) *reply_out = reply;
        else g_variant_unref(reply);
        return true;
    }

private:
    // The interface names must match the lookups in the constructor, and the method names the
    // comparisons in `on_method`. GDBus checks a call's arguments against these signatures before
    // the handler runs, and the `g_variant_get` formats there rely on that.
    static constexpr const char* kServices = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
 </interface>
 <interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
 </interface>
</node>)xml";

    // Serves all three objects and chooses by method name alone, which works because no two of the
    // interfaces share one. Each branch answers the invocation exactly once; without an answer the
    // caller would wait until its timeout.
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeDesktopServices*>(data);
        const std::string m = method;
        if (m == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // Registering "/StatusNotifierItem" from sender ":1.7" records ":1.7"; registering
            // "org.example.Item" records that name itself.
            g_variant_get(parameters, "(&s)", &service);
            {
                std::lock_guard lock(self->mutex_);
                // A host calls back the item at the name it gave, or at its sender when it gave a path.
                self->items_.push_back(service && service[0] == '/' ? sender : service);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (m == "RegisterStatusNotifierHost") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (m == "Notify") {
            const gchar *summary = nullptr, *body = nullptr;
            // `&s` borrows the strings from `parameters`, and `Notice` then copies them. The nulls
            // skip the arguments not recorded, the replaced id among them, so a notice that
            // replaces another is still added as a new entry.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr, nullptr, nullptr);
            std::lock_guard lock(self->mutex_);
            self->notices_.push_back({summary, body});
            // The id is the list's new length: the first notice gets 1, and none gets 0, which the
            // notification protocol forbids. The lock is still held, so the length belongs to this
            // notice.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->notices_.size())));
        } else if (m == "GetCapabilities") {
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kestrune", "1", "1.2"));
        } else if (m == "ReadOne" || m == "Read") {
            GVariant* scheme = g_variant_new_uint32(self->color_scheme_.load());
            // `ReadOne` answers with the number in one variant, the older `Read` with a variant
            // inside a variant. For scheme 1 that is <uint32 1> against <<uint32 1>>.
            GVariant* value = m == "Read" ? g_variant_new_variant(scheme) : scheme;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                 gpointer data) {
        auto* self = static_cast<FakeDesktopServices*>(data);
        const std::string n = name;
        // The watcher is on the bus only when `with_tray_host_` is set, so whoever can ask this is
        // told true.
        if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->with_tray_host_);
        if (n == "ProtocolVersion") return g_variant_new_int32(0);
        // The one declared property left is the list of registered items; with no registrations it
        // is an empty array of strings.
        std::lock_guard lock(self->mutex_);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : self->items_) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }
    // There is no setter because the declared properties are all read-only.
    static constexpr GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

    bool with_tray_host_;
    // Filled in by the callback given to `loop_`. It must stay declared before `loop_`: its null
    // initialiser would otherwise run later and could wipe the connection.
    GDBusConnection* bus_ = nullptr;  // owned by `loop_`
    // Owns the parsed descriptions. The interface lookups return pointers into it without a
    // reference of their own.
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node_;
    std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<Notice> notices_;
    // Atomic because the test's thread sets it while the bus thread reads it, without `mutex_`.
    std::atomic<std::uint32_t> color_scheme_{0};
    // Last: its thread answers calls with everything above, so it ends before any of it goes.
    BusLoop loop_;
};

// An Xvfb display and a session bus of the test's own.
class TestDesktop {
public:
    TestDesktop() {
        // `-displayfd 3` has Xvfb pick a free display and write its number to descriptor 3, so
        // tests running side by side do not collide. A reply of "7" becomes ":7".
        const std::string number = xvfb_.start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        if (!number.empty()) display_ = ":" + number;
        // `--nofork` keeps the daemon in the process that was started, so ending that process ends
        // the bus.
        bus_address_ = bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
    }
    // Empty when that part could not be started.
    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }

private:
    DesktopChild xvfb_;
    DesktopChild bus_;
    std::string display_;
    std::string bus_address_;
};

}  // namespace kestrune::testing
