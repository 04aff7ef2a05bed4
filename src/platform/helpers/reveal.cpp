#include "platform/helpers/reveal.h"

#include <gio/gio.h>

#include <memory>
#include <system_error>
#include <thread>

#include "platform/helpers/process.h"
#include "platform/helpers/session_bus.h"

namespace vantoria_platform::helpers {

namespace {

// Bounded: a file manager that does not answer must not hold up the window.
constexpr int kShowItemsTimeoutMs = 2000;

bool show_items(const std::filesystem::path& file) {
  if (!session_bus_known()) return false;  // asking would start a bus that outlives us
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

vantoria_core::Status reveal_in_folder(const std::filesystem::path& file) {
  if (show_items(file)) return {};
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : file;
  return launch_quiet({"xdg-open", folder.string()});
}

void reveal_in_folder_async(const std::filesystem::path& file, std::function<void(vantoria_core::Status)> done) {
  auto outcome = std::make_shared<std::function<void(vantoria_core::Status)>>(std::move(done));
  try {
    std::thread([file, outcome] {
      vantoria_core::Status shown = reveal_in_folder(file);
      if (*outcome) (*outcome)(std::move(shown));
    }).detach();
  } catch (const std::system_error& error) {
    if (*outcome) (*outcome)(vantoria_core::CoreError::make_io(vantoria_core::IoError::from_error_code(error.code())));
  }
}

}  // namespace vantoria_platform::helpers
