/*
 * Puts a tray icon and its menu on the D-Bus session bus and turns calls from the desktop into the
 * click, context-menu and menu callbacks. start() exports one object for the icon and one for the
 * menu, both served by the same handler table with a raw Impl pointer, and then watches for the
 * StatusNotifier watcher. Each time that watcher appears the item registers with it, and after
 * success asks whether a host is there to draw the icon. GLib delivers the handlers through the
 * main context of the thread that called start(), so the state in Impl has no lock and needs that
 * loop running.
 */
#include "shell/gtk/status_notifier.hpp"

#include <string>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace kestrune::shell::gtk {

namespace {

// Both interface names also stand in kIntrospection, where start() looks them up, and the handlers
// compare the item's name to tell the two objects apart. A change here has to be made in the XML
// as well.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr std::uint32_t kDbusMenuVersion = 3;

// GDBus checks incoming calls against this description before on_method runs, so the formats given
// to g_variant_get there may rely on these argument types. A method or property added here needs a
// branch in on_method, item_property or menu_property, and the value returned must have the type
// declared here.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup"><arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

}  // namespace

// Lives on the heap and never moves once made: the D-Bus registrations and the name watch hold its
// raw address, which stays valid when the owning unique_ptr is moved into the StatusNotifier.
struct StatusNotifier::Impl {
    TraySpec spec;
    std::vector<std::uint8_t> argb;  // the icon in the item protocol's ARGB, network byte order
    int icon_size = 0;
    Callbacks callbacks;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    // For this and the three ids below, 0 means not acquired, which lets the destructor undo a
    // start() that stopped halfway.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    std::string item_name;
    // Set when the watcher accepts the item and cleared when the watcher leaves the bus, so it can
    // go from false to true more than once.
    bool registered = false;
    bool host_present = false;
    bool missing_host_said = false;

    ~Impl() {
        // The watch and the name go first, then the exported objects, then the description they
        // were built from. The bus reference is dropped last because the unregister calls still
        // need the connection.
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (name_owner) g_bus_unown_name(name_owner);
        if (bus && item_registration) g_dbus_connection_unregister_object(bus, item_registration);
        if (bus && menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
    }

    // A missing bus, a vanished watcher and a watcher without a host all end up here. The flag is
    // never reset, so the first reason is logged and later ones are dropped, even if a host came
    // and went in between.
    void say_no_host(std::string_view why) {
        if (missing_host_said) return;
        missing_host_said = true;
        logging::info(kTrayTarget, "no StatusNotifier host is present; the tray icon shows once a host starts",
                      {{"reason", std::string(why)}});
    }

    // Returns a floating list of (width, height, bytes), with one square image or none. The
    // builder has a definite type, so an empty argb still gives a valid empty array. The pixel
    // bytes are copied into the variant, which therefore does not depend on argb afterwards.
    GVariant* icon_pixmaps() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (!argb.empty()) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", icon_size, icon_size, bytes);
        }
        return g_variant_builder_end(&list);
    }

    // Values come back floating, and GDBus takes them over. Null means the name is unknown here,
    // which on_get_property turns into a D-Bus error.
    GVariant* item_property(const char* name) const {
        const std::string_view n = name;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string("kestrune");
        if (n == "Title") return g_variant_new_string(spec.tooltip.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
        if (n == "IconPixmap") return icon_pixmaps();
        // The four parts are icon name, pixmaps, title and text; the tooltip string goes into the
        // title. The @ in the format hands over an already built variant instead of a builder.
        if (n == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps(), spec.tooltip.c_str(), "");
        }
        // False tells the host that the item takes Activate itself and is not merely a menu to
        // open.
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "Menu") return g_variant_new_object_path(std::string(kMenuObjectPath).c_str());
        return nullptr;
    }

    GVariant* menu_property(const char* name) const {
        const std::string_view n = name;
        if (n == "Version") return g_variant_new_uint32(kDbusMenuVersion);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        // The explicit length 0 is what permits the null pointer and gives an empty string array.
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // Menu ids: 0 is the root, entry i is i + 1.
    const TrayMenuEntry* entry(gint32 id) const {
        // The test for id < 1 comes before the cast, since a negative id would turn into a huge
        // unsigned number. With three entries, ids 1 to 3 give menu[0] to menu[2], while 0, -1 and
        // 4 give null; callers that accept the root test for 0 themselves.
        if (id < 1 || static_cast<std::size_t>(id) > spec.menu.size()) return nullptr;
        return &spec.menu[static_cast<std::size_t>(id - 1)];
    }

    // An unknown id gives an empty dictionary rather than null, so callers that must tell it from
    // a real item check entry() first.
    GVariant* entry_properties(gint32 id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // The root has no label or state of its own; this property is what marks it as a container
        // whose children are to be shown.
        if (id == 0) {
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else if (const auto* e = entry(id)) {
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e->label.c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e->enabled));
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    // Builds the (id, properties, children) node that GetLayout answers with. The finished variant
    // consumes the children builder, so that needs no separate clearing.
    GVariant* layout(gint32 id, gint32 depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // The menu is one level deep, so -1 (the protocol's whole tree) and any positive depth
        // give the same result. For layout(0, -1) with two entries, the root holds nodes 1 and 2,
        // each built with depth 0 and so without children; layout(0, 0) gives the root alone.
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < spec.menu.size(); ++i) {
                g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), 0));
            }
        }
        return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
    }

    // The bus reports a finished activation, not separate presses, so one call is delivered as a
    // Down followed by an Up for listeners that expect the pair.
    void click(MouseButton button) {
        if (!callbacks.on_click) return;
        callbacks.on_click(TrayClick{button, ButtonState::Down, false});
        callbacks.on_click(TrayClick{button, ButtonState::Up, false});
    }

    void menu_event(gint32 id, const char* event_id) {
        // Hosts also send events such as hovering or opening; those are ignored.
        if (std::string_view(event_id) != "clicked") return;
        // The enabled check is repeated here because the host, not this code, decides which clicks
        // it sends. The callback receives the entry's own id from the TraySpec, not the numeric
        // menu id used on the bus.
        if (const auto* e = entry(id); e && e->enabled && callbacks.on_menu) callbacks.on_menu(e->id);
    }

    // Runs each time the watcher appears, so a restarted watcher learns of the item again. The
    // call is asynchronous: registered stays false until the reply is handled on the main loop,
    // and a refusal is logged without a retry until the watcher next appears.
    void register_with_watcher() {
        g_dbus_connection_call(
            bus, std::string(kWatcherName).c_str(), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem", g_variant_new("(s)", item_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Impl*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    logging::warn(kTrayTarget, "the StatusNotifier watcher refused the tray icon",
                                  {{"error", error ? error->message : "unknown"}});
                    if (error) g_error_free(error);
                    return;
                }
                g_variant_unref(reply);
                self->registered = true;
                logging::info(kTrayTarget, "tray icon registered with the StatusNotifier watcher", {{"item", self->item_name}});
                self->check_host();
            },
            this);
    }

    // Asks the watcher through the standard Properties interface whether a host is registered. The
    // call is synchronous and can hold the calling thread for up to 2000 ms.
    void check_host() {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, std::string(kWatcherName).c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        // Cleared before the reply is examined, so a failed or timed-out call counts as no host.
        host_present = false;
        if (!reply) {
            if (error) g_error_free(error);
            return;
        }
        GVariant* value = nullptr;
        // The reply is a tuple around a variant; this unwraps both and yields a reference of its
        // own, hence the two unrefs below.
        g_variant_get(reply, "(v)", &value);
        // The type is tested first because a variant may carry anything, and g_variant_get_boolean
        // must be given a boolean.
        const bool present = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
        host_present = present;
        if (!present) say_no_host("the watcher reports no host");
    }
};

namespace {

// Serves both exported objects. Each path has to answer the invocation exactly once, with a value
// or an error, or the caller would wait until its timeout.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier::Impl*>(data);
    const std::string_view m = method;
    if (std::string_view(interface) == kItemInterface) {
        // None of the item's methods has an output, so one empty reply fits them all, Scroll
        // included, which has no further effect. Replying before the callbacks keeps the host from
        // waiting on whatever they do.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (m == "Activate") self->click(MouseButton::Left);
        else if (m == "SecondaryActivate") self->click(MouseButton::Middle);
        else if (m == "ContextMenu") {
            // A right click is reported first and the context-menu callback follows, so a listener
            // on both sees Down, Up and then the menu request.
            self->click(MouseButton::Right);
            if (self->callbacks.on_context_menu) self->callbacks.on_context_menu();
        }
        return;
    }
    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        // The null skips the requested property names; the full set is returned whatever the
        // caller listed.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        if (parent != 0 && !self->entry(parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such menu item");
            return;
        }
        // The revision is fixed at 1 because spec.menu does not change after start(). A menu that
        // could change would need a rising revision, a LayoutUpdated signal and other answers from
        // AboutToShow.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Unknown ids are left out instead of failing the whole request: with three entries,
            // ids 0, 2 and 9 give properties for 0 and 2.
            if (id == 0 || self->entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(id));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        GVariant* props = self->entry_properties(id);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        // The dictionary is still floating, so it is sunk and then released to free it. The
        // looked-up value holds its own reference and survives this.
        g_variant_unref(g_variant_ref_sink(props));
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The reply took a reference of its own, because the value was not floating, so the one
        // from the lookup is released here.
        g_variant_unref(value);
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->menu_event(id, event_id);
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Events are copied out first and acted on after the reply, so the caller has its answer
        // before any menu callback runs. Despite the name, the list holds events of every kind;
        // menu_event picks out the clicks.
        std::vector<std::pair<gint32, std::string>> clicked;
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* payload = nullptr;
        guint32 stamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &payload, &stamp)) {
            clicked.emplace_back(id, event_id);
            // Each iteration yields a new reference to the payload, which is unused but still has
            // to be released.
            g_variant_unref(payload);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
        for (const auto& [entry_id, name] : clicked) self->menu_event(entry_id, name.c_str());
    } else if (m == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    } else {
        // GDBus itself rejects methods that kIntrospection does not declare, so this answers for
        // one that is declared there but has no branch above.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                          GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifier::Impl*>(data);
    GVariant* value = std::string_view(interface) == kItemInterface ? self->item_property(name) : self->menu_property(name);
    // GDBus requires the error to be set whenever null is returned.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// The setter is null because every property in kIntrospection is read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifier::~StatusNotifier() = default;

bool StatusNotifier::registered() const { return impl_->registered; }
// Acceptance by the watcher is not enough: without a host nothing draws the icon.
bool StatusNotifier::shown() const { return registered() && impl_->host_present; }

// Without a session bus this still succeeds and returns a notifier that is never shown, so a
// missing tray is no startup error. A bad description or a failed object registration returns a
// ShellError. On success registered() is still false, since registering happens later, from the
// main loop.
Result<std::unique_ptr<StatusNotifier>> StatusNotifier::start(const TraySpec& spec, std::span<const std::uint8_t> icon_rgba,
                                                               int icon_size, Callbacks callbacks) {
    auto impl = std::make_unique<Impl>();
    impl->spec = spec;
    impl->callbacks = std::move(callbacks);
    impl->icon_size = icon_size;
    // Four bytes per pixel are expected, so a 22 by 22 icon needs 1936. On any other length argb
    // stays empty and the item is offered without a pixmap.
    if (spec.has_icon && icon_rgba.size() == static_cast<std::size_t>(icon_size) * icon_size * 4) {
        impl->argb.reserve(icon_rgba.size());
        for (std::size_t i = 0; i < icon_rgba.size(); i += 4) {
            // Moves alpha from the end to the front: the RGBA bytes 10, 20, 30, 255 become 255,
            // 10, 20, 30. Writing single bytes gives network order on any processor.
            impl->argb.insert(impl->argb.end(), {icon_rgba[i + 3], icon_rgba[i], icon_rgba[i + 1], icon_rgba[i + 2]});
        }
    }

    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) {
        impl->say_no_host(error ? error->message : "no session bus");
        if (error) g_error_free(error);
        return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
    }
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!impl->node) {
        std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        return fail(core::ShellError{fmt::format("the tray icon's bus description is invalid: {}", why)});
    }
    auto* self = impl.get();
    const std::string item_path(kItemObjectPath), menu_path(kMenuObjectPath);
    self->item_registration = g_dbus_connection_register_object(
        self->bus, item_path.c_str(), g_dbus_node_info_lookup_interface(self->node, kItemInterface), &kVTable, self, nullptr, &error);
    // The menu is tried only after the item succeeded, because a GError that is already set must
    // not be passed to a second call; the message reported below is then that of the first
    // failure.
    if (self->item_registration) {
        self->menu_registration = g_dbus_connection_register_object(
            self->bus, menu_path.c_str(), g_dbus_node_info_lookup_interface(self->node, kMenuInterface), &kVTable, self, nullptr, &error);
    }
    if (!self->item_registration || !self->menu_registration) {
        std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        // Returning here destroys impl, whose destructor withdraws the item object if only the
        // menu failed.
        return fail(core::ShellError{fmt::format("cannot create the tray icon on the session bus: {}", why)});
    }
    // Process 4242 gets org.kde.StatusNotifierItem-4242-1. The objects are exported before the
    // name is requested and the watcher is watched, so a host told of the item finds something to
    // query.
    self->item_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    self->name_owner = g_bus_own_name_on_connection(self->bus, self->item_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                    nullptr, nullptr, nullptr, nullptr);
    // GLib calls one of the two handlers soon after this even if nothing changes: the first if the
    // watcher is already running, the second if it is absent. Both also run on later changes,
    // which is how registration follows a watcher restart.
    self->watcher_watch = g_bus_watch_name_on_connection(
        self->bus, std::string(kWatcherName).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Impl*>(data)->register_with_watcher(); },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* me = static_cast<Impl*>(data);
            me->registered = false;
            me->host_present = false;
            me->say_no_host("no StatusNotifier watcher on the session bus");
        },
        self, nullptr);
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

}  // namespace kestrune::shell::gtk
