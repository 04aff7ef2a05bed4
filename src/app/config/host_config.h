#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/identity/device_identity.h"
#include "core/crypto/secret.h"
#include "core/error/result.h"
#include "core/id/device_id.h"
#include "core/input/injector.h"
#include "core/screen/frame.h"
#include "core/transfer/table.h"
#include "platform/capture/select.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::call {
// The shared record of the conversation, call and recording. Its module is not written yet;
// start-up only creates one and hands the handle on.
struct CallState;
}

namespace vantoria_app::config {

// The screen back end that the platform capture factory asks for (Automatic, Wgc, Dxgi, Gdi).
// Wgc is handled exactly like Automatic; start-up never produces it.
using CaptureChoice = vantoria_platform::CaptureChoice;

using CaptureBackend = vantoria_core::screen::CaptureBackend;
using InputInjector = vantoria_core::input::InputInjector;

// Called once per session, from any thread; each call makes an independent object. Copies share
// nothing mutable.
using CaptureFactory = vantoria_core::screen::CaptureFactory;
using InjectorFactory = vantoria_core::input::InjectorFactory;

using ServerKey = std::array<uint8_t, 32>;
// The fixed-password key; wiped when its last holder lets go.
using SharedUnattendedKey = std::shared_ptr<const vantoria_core::crypto::SecretKey>;

// Everything the client side's host task needs; built once by start-up.
struct HostConfig {
  std::string server;                   // relay address, host:port
  std::optional<ServerKey> server_key;  // pinned relay key; start-up always fills it
  bool no_p2p = false;
  std::shared_ptr<const identity::DeviceIdentity> identity;
  SharedUnattendedKey unattended_key;  // null: no fixed password
  // Where that key is kept, read again while the client runs (a change made by the command line
  // or another process applies at once); null when it came from the command line (--password).
  vantoria_platform::vault::SharedSecretStore unattended_vault;
  CaptureFactory capture_factory;
  InjectorFactory injector_factory;
  std::shared_ptr<call::CallState> call_state;
  bool lossy_allowed = true;           // false with --lossless
  bool remote_control_enabled = true;  // allow_control and not --view-only
  // The file transfers of every session, as the client window lists them; null: each session
  // keeps its own.
  vantoria_core::transfer::RowsHandle transfer_rows;
  // From the pairing to the end of the handshake: a technician that stays silent holds the
  // device no longer than this.
  std::chrono::milliseconds session_start_deadline = std::chrono::seconds(30);
};

// The support side's relay settings.
struct ConnectConfig {
  std::string server;
  std::optional<ServerKey> server_key;  // always filled by start-up
  bool no_p2p = false;
};

// The device the support window connects to at once.
struct ConnectTarget {
  vantoria_core::id::DeviceId id;
  std::string password;  // exactly as given
};

}  // namespace vantoria_app::config
