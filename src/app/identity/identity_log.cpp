#include "app/identity/identity_log.h"

namespace vantoria_app::identity {

void log_identity_created(vantoria_core::id::DeviceId) {}

}  // namespace vantoria_app::identity
