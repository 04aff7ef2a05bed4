// The log's rendering of the server's messages: records, the tuple form of the two variants that
// wrap one value, and the multi-line form.
#include <gtest/gtest.h>

#include "app/p2p/relay_debug.h"

namespace {

namespace wire = vantoria_core::wire;
using vantoria_app::p2p::relay_message_debug;
using vantoria_core::DebugForm;
using wire::RelayMessage;

TEST(RelayMessageDebug, OneLineRenderings) {
  const std::vector<std::pair<RelayMessage, std::string>> cases = {
      {RelayMessage{RelayMessage::PeerGone{}}, "PeerGone"},
      {RelayMessage{RelayMessage::Error{wire::RelayErrorCode::TargetBusy}}, "Error(TargetBusy)"},
      {RelayMessage{RelayMessage::Relay{{1, 2, 255}}}, "Relay([1, 2, 255])"},
      {RelayMessage{RelayMessage::Relay{{}}}, "Relay([])"},
      {RelayMessage{RelayMessage::PeerConnected{std::nullopt}}, "PeerConnected { p2p: None }"},
      {RelayMessage{RelayMessage::Registered{vantoria_core::id::DeviceId{123456789}}},
       "Registered { id: DeviceId(123456789) }"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(relay_message_debug(message), text);
}

TEST(RelayMessageDebug, MultiLineForm) {
  EXPECT_EQ(relay_message_debug(RelayMessage{RelayMessage::Error{wire::RelayErrorCode::Replaced}}, DebugForm::MultiLine),
            "Error(\n    Replaced,\n)");
  EXPECT_EQ(relay_message_debug(RelayMessage{RelayMessage::Relay{{7}}}, DebugForm::MultiLine),
            "Relay(\n    [\n        7,\n    ],\n)");
  EXPECT_EQ(relay_message_debug(RelayMessage{RelayMessage::PeerConnected{std::nullopt}}, DebugForm::MultiLine),
            "PeerConnected {\n    p2p: None,\n}");
  EXPECT_EQ(relay_message_debug(RelayMessage{RelayMessage::PeerGone{}}, DebugForm::MultiLine), "PeerGone");
}

}  // namespace
