#pragma once
// Values the client-side coroutines send. Built in plain functions: GCC 12 miscompiles braced
// initialisers inside coroutine bodies.

#include <chrono>
#include <string>

#include "app/config/host_status.h"
#include "core/wire/message.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::host {

inline vantoria_core::wire::Message bye_message() { return vantoria_core::wire::Message{vantoria_core::wire::Bye{}}; }
inline vantoria_core::wire::Message session_info_message(bool control_allowed) {
  return vantoria_core::wire::Message{vantoria_core::wire::SessionInfo{control_allowed}};
}
inline vantoria_core::wire::Message input_blocked_message() {
  return vantoria_core::wire::Message{vantoria_core::wire::NoticeKind::InputBlocked};
}
inline vantoria_core::wire::Message pong_message(uint64_t seq, uint64_t sent_at_ms) {
  return vantoria_core::wire::Message{vantoria_core::wire::Pong{seq, sent_at_ms}};
}

inline config::HostStatus connecting_status() { return config::HostStatus{config::HostStatus::Connecting{}}; }
inline config::HostStatus waiting_status(const std::string* session_password, bool after_wrong_password) {
  config::HostStatus::Waiting waiting;
  if (session_password) waiting.session_password = *session_password;
  waiting.after_wrong_password = after_wrong_password;
  return config::HostStatus{std::move(waiting)};
}
inline config::HostStatus in_session_status(bool direct_link) {
  config::HostStatus::InSession in_session;
  in_session.session_started = std::chrono::steady_clock::now();
  in_session.direct_link = direct_link;
  return config::HostStatus{in_session};
}
inline config::HostStatus offline_status(std::string reason, std::chrono::nanoseconds retry_in) {
  config::HostStatus::Offline offline;
  offline.offline_reason = std::move(reason);
  offline.retry_in = retry_in;
  return config::HostStatus{std::move(offline)};
}

inline vantoria_core::wire::RelayRequest unpair_request() {
  return vantoria_core::wire::RelayRequest{vantoria_core::wire::RelayRequest::Unpair{}};
}

}  // namespace vantoria_app::host
