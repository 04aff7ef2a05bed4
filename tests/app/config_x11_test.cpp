// The platform factories of the client configuration, on a real X server (Xvfb).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/main/host_factories.h"

using namespace vantoria_app;

namespace {

TEST(PlatformFactories, InjectorFactoryMakesAFreshInjectorPerCall) {
  auto factory = main::input_injector_factory();
  auto first = factory();
  auto second = factory();
  ASSERT_TRUE(first.ok()) << vantoria_core::core_error_display(first.error());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->get(), second->get());
}

TEST(PlatformFactories, InjectorFactoryPassesTheErrorOn) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":4242", 1);  // no server there
  auto injector = main::input_injector_factory()();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(injector.ok());
}

TEST(PlatformFactories, CaptureFactoryGivesABackEndForEveryChoice) {
  for (auto choice : {config::CaptureChoice::Automatic, config::CaptureChoice::Wgc,
                      config::CaptureChoice::Dxgi, config::CaptureChoice::Gdi}) {
    auto factory = main::platform_capture_factory(choice);
    auto backend = factory();
    ASSERT_TRUE(backend.ok());
    EXPECT_NE(backend->get(), nullptr);
  }
}

// Without an X server no capture can start: the factory says so at once, so the session logs
// why it has no picture instead of streaming nothing.
TEST(PlatformFactories, CaptureFactoryFailsWithoutAnXServer) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":4242", 1);  // no server there
  auto backend = main::platform_capture_factory(config::CaptureChoice::Automatic)();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(backend.ok());
  EXPECT_EQ(vantoria_core::core_error_display(backend.error()),
            "captura de tela: não foi possível abrir o display X :4242");
}

}  // namespace
