#include "platform/helpers/recycle_bin.h"

#include <gio/gio.h>

namespace vantoria_platform::helpers {

using vantoria_core::CoreError;
using vantoria_core::Status;

Status move_to_recycle_bin(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const int code = error ? error->code : -1;
  if (error) g_error_free(error);
  if (cancelled) return CoreError::files("envio de " + path + " para a Lixeira cancelado");
  return CoreError::files("a Lixeira recusou " + path + " (código " + std::to_string(code) + ")");
}

}  // namespace vantoria_platform::helpers
