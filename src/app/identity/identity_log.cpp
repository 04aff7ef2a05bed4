#include "app/identity/identity_log.h"

#include "app/log/log_events.h"

namespace vantoria_app::identity {

void log_identity_created(vantoria_core::id::DeviceId id) {
  log::log_info("vantoria_app::identity", "nova identidade do dispositivo criada",
                 {{"id", vantoria_core::id::format_device_id(id)}});
}

}  // namespace vantoria_app::identity
