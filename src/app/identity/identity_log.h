#pragma once

#include "core/id/device_id.h"

namespace vantoria_app::identity {

// info, target vantoria_app::identity: "nova identidade do dispositivo criada" id=<ID>.
void log_identity_created(vantoria_core::id::DeviceId id);

}  // namespace vantoria_app::identity
