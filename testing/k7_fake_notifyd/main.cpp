// k7-fake-notifyd: a desktop notification service for tests and the demo.
// It owns org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS and answers Notify, GetCapabilities (only
// "body-markup"), GetServerInformation and CloseNotification. Each Notify
// is appended to the log as one JSON line:
//   {"app_name":…,"replaces_id":…,"app_icon":…,"summary":…,"body":…,
//    "actions":[…],"hints":{name: printed value},"expire_timeout":…}
// Once the name is owned it prints "owned org.freedesktop.Notifications"
// on stdout (the line scripts wait for); SIGTERM or SIGINT ends it.
//
//   k7-fake-notifyd --log n.jsonl [--fail] [--delay-ms N]
//     --fail        every Notify is logged, then answered with an error
//     --delay-ms N  every Notify is answered N ms later (the loop keeps
//                   serving meanwhile)
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against these signatures before on_method_call runs, so the handler
// can unpack arguments without testing their types. A changed argument list must be matched in the
// format strings of log_line and on_method_call.
constexpr const char* kInterfaceXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>)";

// State shared by all callbacks through their user_data pointer. It lives on main's stack and is
// touched only from the main loop's thread, so it needs no lock but must outlast the loop.
// Callbacks that meet a failure set status, the later exit code, before they quit the loop.
struct Service {
  FILE* log = nullptr;
  bool fail = false;
  unsigned delay_ms = 0;
  // Starts at 1 because 0 is not a valid notification id; in replaces_id it means that nothing is
  // replaced.
  guint32 next_id = 1;
  GMainLoop* loop = nullptr;
  int status = 0;
};

// Turns the arguments of one Notify call into a JSON text without a trailing newline; the caller
// adds that.
std::string log_line(GVariant* parameters) {
  const gchar *app_name, *app_icon, *summary, *body;
  guint32 replaces_id;
  gint32 expire_timeout;
  GVariantIter* actions;
  GVariantIter* hints;
  // The "&s" parts yield pointers into parameters, which must not be freed and last only as long
  // as it does. The two iterators are newly allocated and are freed after their loops.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &expire_timeout);
  std::vector<k7_json::JsonValue> action_list;
  const gchar* action;
  while (g_variant_iter_loop(actions, "&s", &action)) action_list.push_back(k7_json::JsonValue::of_string(action));
  g_variant_iter_free(actions);
  std::vector<std::pair<std::string, k7_json::JsonValue>> hint_list;
  const gchar* key;
  GVariant* value;
  // g_variant_iter_loop releases the previous value on each round and the last one when it runs
  // out, so value is not unreferenced here; leaving the loop early with break would leak it.
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
    // Hints can be of any type, so each is logged as a string in GVariant text form without type
    // annotations: a string hint im appears as 'im', quotes included, and a boolean as true.
    gchar* printed = g_variant_print(value, FALSE);
    hint_list.emplace_back(key, k7_json::JsonValue::of_string(printed));
    g_free(printed);
  }
  g_variant_iter_free(hints);
  using k7_json::JsonValue;
  const JsonValue line = JsonValue::object({
      {"app_name", JsonValue::of_string(app_name)},
      {"replaces_id", JsonValue::of_unsigned(replaces_id)},
      {"app_icon", JsonValue::of_string(app_icon)},
      {"summary", JsonValue::of_string(summary)},
      {"body", JsonValue::of_string(body)},
      {"actions", JsonValue::array(std::move(action_list))},
      {"hints", JsonValue::object(std::move(hint_list))},
      {"expire_timeout", JsonValue::of_int(expire_timeout)},
  });
  return k7_json::to_json_text(line);
}

// Holds what a postponed reply needs. It is allocated in on_method_call and freed by answer_later;
// service is only borrowed.
struct DelayedAnswer {
  Service* service;
  GDBusMethodInvocation* invocation;
  guint32 id;
};

// Both return functions take over the invocation, so this must run exactly once per call and the
// invocation must not be used afterwards.
void answer_notify(Service& service, GDBusMethodInvocation* invocation, guint32 id) {
  if (service.fail)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "notifications refused by k7-fake-notifyd");
  else
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Removing the source makes the timer fire once; a second run would read the freed record.
gboolean answer_later(gpointer data) {
  auto* later = static_cast<DelayedAnswer*>(data);
  answer_notify(*later->service, later->invocation, later->id);
  delete later;
  return G_SOURCE_REMOVE;
}

// Runs on the main loop for each call to the object. Every branch either answers the invocation
// or, for a delayed Notify, hands it to a timer, since a caller would otherwise wait until its own
// timeout.
void on_method_call(GDBusConnection* connection, const gchar*, const gchar* object_path, const gchar* interface_name,
                    const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer user_data) {
  auto& service = *static_cast<Service*>(user_data);
  const std::string_view method = method_name;
  if (method == "Notify") {
    if (service.log) {
      const std::string line = log_line(parameters);
      std::fwrite(line.data(), 1, line.size(), service.log);
      std::fputc('\n', service.log);
      // Flushed before any answer is sent, so a test that has its reply can already read the line
      // in the log.
      std::fflush(service.log);
    }
    // A fresh id is used for each Notify, even one that replaces another or is going to be
    // refused; replaces_id is only logged. Taking it before the delay keeps ids in order of
    // arrival.
    const guint32 id = service.next_id++;
    if (service.delay_ms == 0) {
      answer_notify(service, invocation, id);
    } else {
      // A timer rather than a sleep keeps the loop free, so several delayed calls can be pending
      // together.
      g_timeout_add(service.delay_ms, answer_later, new DelayedAnswer{&service, invocation, id});
    }
  } else if (method == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // The signal goes to all listeners, as no destination is given, and is emitted before the
    // reply. No list of open notifications is kept, so any id is accepted.
    g_dbus_connection_emit_signal(connection, nullptr, object_path, interface_name, "NotificationClosed",
                                  g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "GetCapabilities") {
    // The "^as" format reads up to the null entry, so the array must end with one.
    const gchar* capabilities[] = {"body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (method == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "k7-fake-notifyd", "Quillmarsh tests", "1.0", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
  }
}

// The property handlers are null because the interface declares no properties.
const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

// Parsed on the first call and kept for the life of the process. It is null if the XML is invalid,
// which main rules out before on_bus_acquired uses the result.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  return info;
}

// GDBus calls this before it requests the name, so the object is already in place when clients see
// the name owned and when the "owned" line appears.
void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer user_data) {
  auto& service = *static_cast<Service*>(user_data);
  GError* error = nullptr;
  g_dbus_connection_register_object(connection, kObjectPath, node_info()->interfaces[0], &kVtable, &service, nullptr,
                                    &error);
  if (error) {
    std::fprintf(stderr, "k7-fake-notifyd: %s\n", error->message);
    g_error_free(error);
    service.status = 1;
    g_main_loop_quit(service.loop);
  }
}

void on_name_acquired(GDBusConnection*, const gchar* name, gpointer) {
  std::printf("owned %s\n", name);
  // Standard output is normally fully buffered on a pipe, and without the flush a waiting script
  // would not see the line.
  std::fflush(stdout);
}

// A null connection means the bus could not be reached. Otherwise the name is held by someone
// else, or was lost later; either way the program ends with status 1.
void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  auto& service = *static_cast<Service*>(user_data);
  std::fprintf(stderr, "k7-fake-notifyd: %s %s\n", connection ? "could not own" : "no session bus for", name);
  service.status = 1;
  g_main_loop_quit(service.loop);
}

// GLib runs this from the main loop and not in signal context, so quitting the loop here is
// allowed. Continuing keeps the handler installed for a repeated signal.
gboolean on_stop_signal(gpointer user_data) {
  g_main_loop_quit(static_cast<Service*>(user_data)->loop);
  return G_SOURCE_CONTINUE;
}

int usage_error(const char* what) {
  std::fprintf(stderr, "k7-fake-notifyd: %s\nusage: k7-fake-notifyd [--log FILE] [--fail] [--delay-ms N]\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Service service;
  const char* log_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fail") {
      service.fail = true;
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (arg == "--delay-ms" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(argv[++i], &end, 10);
      // Refuses an empty value, trailing characters as in "5s", and large numbers. A negative such
      // as "-5" is caught as well, since strtoul wraps it to a huge value.
      if (*argv[i] == '\0' || *end != '\0' || ms > 600000) return usage_error("--delay-ms takes 0..600000");
      service.delay_ms = static_cast<unsigned>(ms);
    } else {
      return usage_error(("unknown or incomplete argument " + std::string(arg)).c_str());
    }
  }
  if (log_path) {
    // Append mode keeps the lines of earlier runs.
    service.log = std::fopen(log_path, "a");
    if (!service.log) {
      std::fprintf(stderr, "k7-fake-notifyd: cannot open %s: %s\n", log_path, std::strerror(errno));
      return 1;
    }
  }
  if (!node_info()) return usage_error("internal interface description is invalid");
  // The loop must exist before the name is requested, because the failure callbacks quit it.
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_stop_signal, &service);
  g_unix_signal_add(SIGINT, on_stop_signal, &service);
  // Without queueing, a name that is already taken leads to on_name_lost at once instead of a
  // silent wait for its owner to leave.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_bus_acquired, on_name_acquired, on_name_lost, &service, nullptr);
  g_main_loop_run(service.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(service.loop);
  if (service.log) std::fclose(service.log);
  return service.status;
}
