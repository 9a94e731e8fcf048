// Test support: a Secret Service played by the test on a session bus, which answers the probe (its
// default collection exists and is unlocked) and then breaks: its OpenSession answer carries a
// public key that libsecret cannot use (as a keyring with a broken crypto layer does), and every
// other call fails with an error. Owns "org.freedesktop.secrets" on the bus at `bus_address`.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "support/bus_loop.hpp"

namespace kestrune::testing {

class BrokenSecretService {
public:
    explicit BrokenSecretService(const std::string& bus_address)
        : node_(g_dbus_node_info_new_for_xml(kInterfaces, nullptr), g_dbus_node_info_unref),
          loop_(bus_address, [this](GDBusConnection* bus) {
              g_dbus_connection_register_object(bus, "/org/freedesktop/secrets",
                                                g_dbus_node_info_lookup_interface(node_.get(), "org.freedesktop.Secret.Service"),
                                                &kVTable, this, nullptr, nullptr);
              g_dbus_connection_register_object(bus, kCollection,
                                                g_dbus_node_info_lookup_interface(node_.get(), "org.freedesktop.Secret.Collection"),
                                                &kVTable, this, nullptr, nullptr);
              owned_ = BusLoop::own(bus, "org.freedesktop.secrets");
          }) {}

    // True once it owns the Secret Service's name.
    bool serving() const { return owned_; }
    // Calls it answered with an error or an unusable answer.
    int failed_calls() const { return failed_.load(); }

private:
    static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
    static constexpr const char* kInterfaces = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="ReadAlias"><arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/></method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="SearchItems"><arg name="attributes" type="a{ss}" direction="in"/><arg name="results" type="ao" direction="out"/></method>
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
</node>)xml";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<BrokenSecretService*>(data);
        const std::string name(method);
        if (name == "ReadAlias") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollection));
            return;
        }
        ++self->failed_;
        if (name == "OpenSession") {
            // A one-byte public key: no key exchange can be computed from it.
            const guchar peer[] = {1};
            GVariant* output = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, peer, sizeof peer, 1);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(vo)", output, "/org/freedesktop/secrets/session/s1"));
            return;
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked", "the keyring broke");
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer) {
        const std::string name(property);
        if (name == "Collections") {
            const gchar* paths[] = {kCollection, nullptr};
            return g_variant_new_objv(paths, -1);
        }
        if (name == "Items") return g_variant_new_objv(nullptr, 0);
        if (name == "Label") return g_variant_new_string("Login");
        if (name == "Locked") return g_variant_new_boolean(FALSE);
        return g_variant_new_uint64(0);
    }

    static constexpr GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node_;
    bool owned_ = false;
    std::atomic<int> failed_{0};
    // Last: its thread answers calls with everything above, so it ends before any of it goes.
    BusLoop loop_;
};

}  // namespace kestrune::testing
