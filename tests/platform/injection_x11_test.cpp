// The session's injection thread with the real XTest injector: the technician's events reach a
// window on the X desktop in the order they were sent.
#include <gtest/gtest.h>

#include "core/input/injection_thread.h"
#include "platform/injector/xtest_injector.h"
#include "x11_test_env.h"

namespace {

using namespace x11_test;
namespace wire = vantoria_core::wire;
namespace input = vantoria_core::input;

TEST(InjectionThread, EventsReachTheFocusedWindow) {
  Target target;
  auto thread = input::spawn_injection_thread(
      []() -> vantoria_core::Result<std::unique_ptr<input::InputInjector>> {
        auto injector = vantoria_platform::injector::create_input_injector();
        if (!injector) return std::move(injector).error();
        return std::unique_ptr<input::InputInjector>(std::move(*injector));
      });
  ASSERT_TRUE(thread);
  const wire::InputEvent events[] = {
      wire::MouseMove{120, 130},
      wire::MouseButton{wire::PointerButton::Left, true},
      wire::MouseButton{wire::PointerButton::Left, false},
      wire::Key{wire::KeyCode::ch(U'v'), {true, false, false, false}},
      wire::Text{"ação ç"},
  };
  for (const auto& event : events) ASSERT_TRUE(thread->events.blocking_send(event));
  const Seen seen = target.read_until([](const Seen& s) { return s.text.size() >= 10; });
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"press 1 @20,30", "release 1 @20,30"}));
  EXPECT_EQ(std::vector<std::string>(seen.keys.begin(), seen.keys.begin() + 4),
            (std::vector<std::string>{"+Control_L", "+v", "-v", "-Control_L"}));
  EXPECT_EQ(seen.text, "vação ç");
  EXPECT_FALSE(thread->injection_blocked.get());
  thread->events.reset();  // the thread drains the queue and ends, dropping the injector
  while (thread->injection_blocked.blocking_changed()) {
  }
}

}  // namespace
