// A private D-Bus session bus for one test, with fake services exported on
// a connection of their own. Method calls to a fake are handed to a
// callback with the method name and its parameters, and answered empty;
// properties are read through a second callback, when one is given.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks_test {

class SessionBus {
 public:
  using Handler = std::function<void(const std::string& method, GVariant* params)>;
  // The value of a property (a floating reference), or nullptr for none.
  using Getter = std::function<GVariant*(const std::string& property)>;

  SessionBus() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    service_ = connect();
    client_ = connect();
  }
  ~SessionBus() {
    for (guint id : registrations_) g_dbus_connection_unregister_object(service_, id);
    if (service_) g_object_unref(service_);
    if (client_) g_object_unref(client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  GDBusConnection* client() const { return client_; }

  // Owns `name` and exports every interface of `interface_xml` at `path`,
  // calling `handler` for methods and `getter` for properties.
  void serve(const char* name, const char* path, const std::string& interface_xml, Handler handler,
             Getter getter = {}) {
    services_.push_back(std::make_unique<Service>(Service{std::move(handler), std::move(getter)}));
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(("<node>" + interface_xml + "</node>").c_str(), nullptr);
    ASSERT_TRUE(node);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer service) {
          static_cast<Service*>(service)->handler(method, params);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError** error, gpointer service) -> GVariant* {
          auto& getter = static_cast<Service*>(service)->getter;
          GVariant* value = getter ? getter(property) : nullptr;
          if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
          return value;
        },
        nullptr,
        {}};
    for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info)
      registrations_.push_back(g_dbus_connection_register_object(
          service_, path, *info, &vtable, services_.back().get(), nullptr, nullptr));
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

 private:
  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* service_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::vector<guint> registrations_;
  struct Service {
    Handler handler;
    Getter getter;
  };
  std::vector<std::unique_ptr<Service>> services_;
};

// Runs the default main context until `done` holds (at most ten seconds).
inline bool spin_until(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

}  // namespace ks_test
