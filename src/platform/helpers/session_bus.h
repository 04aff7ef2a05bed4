#pragma once
// Whether a session bus is there to be asked without starting one: its address in
// DBUS_SESSION_BUS_ADDRESS, or the user bus socket in XDG_RUNTIME_DIR. Without either, GLib would
// start a bus of its own through X11 autolaunch (and D-Bus a keyring daemon on it), both left
// running after the program ends.

namespace vantoria_platform::helpers {

bool session_bus_known();

}  // namespace vantoria_platform::helpers
