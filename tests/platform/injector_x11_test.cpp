// The XTest injector against a real X server: a test window receives what it injects.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "core/wire/utf8.h"
#include "platform/injector/keysyms.h"
#include "platform/injector/xtest_injector.h"
#include "x11_test_env.h"

namespace {

using namespace x11_test;
using vantoria_core::CoreError;
namespace wire = vantoria_core::wire;
namespace inj = vantoria_platform::injector;
using Kind = wire::KeyCode::Kind;

std::unique_ptr<inj::SystemInputInjector> make_injector(const char* display = nullptr) {
  auto made = inj::SystemInputInjector::create(display);
  EXPECT_TRUE(made);
  return made ? std::move(*made) : nullptr;
}

wire::Key key(wire::KeyCode code, wire::Modifiers modifiers = {}) { return wire::Key{code, modifiers}; }

TEST(Keysyms, MainKeyOfTheRemoteKeyEvents) {
  const wire::Modifiers ctrl{true, false, false, false}, shift{false, false, true, false},
      win{false, false, false, true};
  struct Case {
    wire::Key key;
    std::optional<inj::Keysym> expected;
  } cases[] = {
      {key(wire::KeyCode::ch(U'c'), ctrl), XK_c},
      {key(wire::KeyCode::ch(U'C'), ctrl), XK_c},       // the key, not the capital letter
      {key(wire::KeyCode::ch(U'c'), shift), XK_c},      // typed as the character
      {key(wire::KeyCode::ch(U'C'), shift), XK_C},
      {key(wire::KeyCode::ch(U'7'), win), XK_7},
      {key(wire::KeyCode::ch(U'é'), ctrl), XK_eacute},  // not A-Z: typed as the character
      {key(wire::KeyCode::ch(U'€')), 0x010020AC},
      {key(wire::KeyCode::ch(U'\t')), XK_Tab},
      {key(wire::KeyCode::ch(U'\n')), XK_Return},
      {key(wire::KeyCode::named(Kind::Delete), ctrl), XK_Delete},
      {key(wire::KeyCode::named(Kind::PageUp)), XK_Prior},
      {key(wire::KeyCode::f(13)), XK_F13},
      {key(wire::KeyCode::f(24)), XK_F24},
      {key(wire::KeyCode::f(0)), std::nullopt},
      {key(wire::KeyCode::f(25)), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inj::main_keysym(c.key), c.expected) << uint32_t(c.key.key.character);
  }
  const auto order = inj::modifier_keysyms({true, true, true, true});
  EXPECT_EQ(order[0], XK_Control_L);
  EXPECT_EQ(order[1], XK_Alt_L);
  EXPECT_EQ(order[2], XK_Shift_L);
  EXPECT_EQ(order[3], XK_Super_L);
}

TEST(Injector, TypesTextTheLayoutLacks) {
  Target target;
  auto injector = make_injector();
  const std::string text = "ação ç ã é €\tAb1!\n";
  ASSERT_TRUE(injector->inject_event(wire::Text{text}));
  // A character typed by a Key event goes the same way.
  ASSERT_TRUE(injector->inject_event(key(wire::KeyCode::ch(U'ß'))));
  const std::string expected = text + "ß";
  const Seen seen = target.read_until([&](const Seen& s) { return s.text.size() >= expected.size(); });
  EXPECT_EQ(seen.text, expected);
}

TEST(Injector, ClicksAndWheelArriveWhereThePointerWasMoved) {
  Target target;
  auto injector = make_injector();
  const wire::InputEvent events[] = {
      wire::MouseMove{150, 160},
      wire::MouseButton{wire::PointerButton::Left, true},
      wire::MouseButton{wire::PointerButton::Left, false},
      wire::MouseMove{499, 399},
      wire::MouseButton{wire::PointerButton::Right, true},
      wire::MouseButton{wire::PointerButton::Right, false},
      wire::MouseButton{wire::PointerButton::Middle, true},
      wire::MouseButton{wire::PointerButton::Middle, false},
      wire::MouseWheel{1, -1},  // the vertical notch first
      wire::MouseWheel{-2, 0},
      wire::MouseWheel{0, 1},
      wire::MouseWheel{0, 0},   // nothing
  };
  for (const auto& event : events) ASSERT_TRUE(injector->inject_event(event));
  const std::vector<std::string> expected = {
      "press 1 @50,60",    "release 1 @50,60",  "press 3 @399,299", "release 3 @399,299",
      "press 2 @399,299",  "release 2 @399,299", "press 5 @399,299", "release 5 @399,299",
      "press 7 @399,299",  "release 7 @399,299", "press 6 @399,299", "release 6 @399,299",
      "press 6 @399,299",  "release 6 @399,299", "press 4 @399,299", "release 4 @399,299"};
  target.read_until([&](const Seen& s) { return s.buttons.size() >= expected.size(); });
  EXPECT_EQ(target.settle().buttons, expected);
}

TEST(Injector, KeysAreStruckBetweenTheirModifiers) {
  Target target;
  auto injector = make_injector();
  ASSERT_TRUE(injector->inject_event(key(wire::KeyCode::ch(U'c'), {true, false, false, false})));
  ASSERT_TRUE(injector->inject_event(key(wire::KeyCode::named(Kind::Delete), {true, true, false, false})));
  ASSERT_TRUE(injector->inject_event(key(wire::KeyCode::f(13))));  // not in this layout
  ASSERT_TRUE(injector->inject_event(wire::SecureAttention{}));
  const std::vector<std::string> expected = {
      "+Control_L", "+c", "-c", "-Control_L",
      "+Control_L", "+Alt_L", "+Delete", "-Delete", "-Alt_L", "-Control_L",
      "+F13", "-F13",
      "+Control_L", "+Alt_L", "+Delete", "-Delete", "-Alt_L", "-Control_L"};
  target.read_until([&](const Seen& s) { return s.keys.size() >= expected.size(); });
  EXPECT_EQ(target.settle().keys, expected);
}

// Keeps a key code's symbols aside and puts them back at the end of the test.
class KeymapPatch {
 public:
  KeymapPatch(Display* display, KeySym remove) : display_(display) {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* all = XGetKeyboardMapping(display, KeyCode(min), max - min + 1, &per_);
    for (int keycode = min; keycode <= max; ++keycode) {
      KeySym* row = all + size_t(keycode - min) * per_;
      if (std::find(row, row + per_, remove) == row + per_) continue;
      saved_.push_back({keycode, std::vector<KeySym>(row, row + per_)});
      std::vector<KeySym> cleared(per_, NoSymbol);
      XChangeKeyboardMapping(display, keycode, per_, cleared.data(), 1);
    }
    XFree(all);
    XSync(display, False);
  }
  ~KeymapPatch() {
    for (auto& [keycode, symbols] : saved_) {
      XChangeKeyboardMapping(display_, keycode, per_, symbols.data(), 1);
    }
    XSync(display_, False);
  }

 private:
  Display* display_;
  int per_ = 0;
  std::vector<std::pair<int, std::vector<KeySym>>> saved_;
};

TEST(Injector, AFailedModifierReleasesTheOnesAlreadyPressed) {
  Target target;
  auto injector = make_injector();
  {
    KeymapPatch no_super(target.client().display(), XK_Super_L);
    auto struck = injector->inject_event(key(wire::KeyCode::ch(U'a'), {true, true, false, true}));
    ASSERT_FALSE(struck);
    EXPECT_EQ(struck.error(), CoreError::input("tecla sem código no teclado: Super_L"));
    const std::vector<std::string> expected = {"+Control_L", "+Alt_L", "-Alt_L", "-Control_L"};
    target.read_until([&](const Seen& s) { return s.keys.size() >= expected.size(); });
    EXPECT_EQ(target.settle().keys, expected);
  }
  char keys[32];
  XQueryKeymap(target.client().display(), keys);
  EXPECT_TRUE(std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; }))
      << "a key is still held";
}

TEST(Injector, AServerWithoutXTestRefusesEverythingButTheSecureAttention) {
  PrivateXvfb server("-extension XTEST");
  ASSERT_TRUE(server.running());
  auto injector = make_injector(server.name().c_str());
  const CoreError refused = CoreError::input(inj::kInjectionRefusedText);
  const wire::InputEvent events[] = {wire::MouseMove{1, 1}, wire::MouseWheel{0, 1},
                                     wire::Text{"a"}, key(wire::KeyCode::named(Kind::Enter))};
  for (const auto& event : events) {
    auto injected = injector->inject_event(event);
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(), refused);
  }
  EXPECT_TRUE(injector->inject_event(wire::SecureAttention{}));
  EXPECT_EQ(inj::map_injection_error({false, "outra falha"}), CoreError::input("outra falha"));
}

TEST(Injector, NeedsAServer) {
  EXPECT_FALSE(inj::SystemInputInjector::create(":987"));
}

}  // namespace
