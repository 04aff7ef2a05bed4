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

input::InjectorFactory injectors_on(const char* display_name) {
  return [display_name]() -> vantoria_core::Result<std::unique_ptr<input::InputInjector>> {
    auto injector = vantoria_platform::injector::SystemInputInjector::create(display_name);
    if (!injector) return std::move(injector).error();
    return std::unique_ptr<input::InputInjector>(std::move(*injector));
  };
}

// Ends the thread: it drains the queue and drops the injector.
void finish(input::InjectionThread& thread) {
  thread.events.reset();
  while (thread.injection_blocked.blocking_changed()) {
  }
}

TEST(InjectionThread, EventsReachTheFocusedWindow) {
  Target target;
  auto thread = input::spawn_injection_thread(injectors_on(nullptr));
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
  finish(*thread);
}

// More characters missing from the layout than spare key codes: a code is mapped again only
// once the window has had time to read the keys struck with its previous symbol.
TEST(InjectionThread, SpareKeyCodesAreReusedOnlyAfterTheirKeysAreRead) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  {
    // Leaves two key codes without symbols: the injector's only spares.
    Client setup(server.name().c_str());
    Display* display = setup.display();
    int min_keycode = 0, max_keycode = 0, per_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(min_keycode),
                                      max_keycode - min_keycode + 1, &per_keycode);
    ASSERT_NE(map, nullptr);
    int left_free = 2;
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
      const KeySym* syms = map + size_t(keycode - min_keycode) * size_t(per_keycode);
      if (std::any_of(syms, syms + per_keycode, [](KeySym s) { return s != NoSymbol; })) continue;
      if (left_free > 0) {
        --left_free;
        continue;
      }
      KeySym taken[1] = {XK_F35};
      XChangeKeyboardMapping(display, keycode, 1, taken, 1);
    }
    XFree(map);
    XSync(display, False);
    ASSERT_EQ(left_free, 0);
  }
  Target target(server.name().c_str());
  auto thread = input::spawn_injection_thread(injectors_on(server.name().c_str()));
  ASSERT_TRUE(thread);
  const std::string text = "çãéõ€ç";
  ASSERT_TRUE(thread->events.blocking_send(wire::Text{text}));
  // The window reads as the keys come, the way an application does.
  const Seen seen = target.read_until([&](const Seen& s) { return s.text.size() >= text.size(); });
  EXPECT_EQ(seen.text, text);
  finish(*thread);
}

}  // namespace
