// The technician's input over the remote picture, as remote input events.

#include <gtest/gtest.h>

#include "app/viewer/remote_input.h"

namespace vantoria_app::viewer {
namespace {

namespace wire = vantoria_core::wire;
using wire::InputEvent;
using wire::KeyCode;
using Kind = KeyCode::Kind;

// A 1920x1080 screen drawn at the given scale from (100, 50).
InputFrame over_picture(float scale, std::vector<GuiEvent> events, GuiPoint pointer = {110, 60}) {
  InputFrame frame;
  frame.events = std::move(events);
  frame.pointer = pointer;
  frame.window_focused = true;
  frame.texture_width = 1920;
  frame.texture_height = 1080;
  frame.image = DrawnImage{true, 100, 50, 100 + 1920 * scale, 50 + 1080 * scale, scale};
  return frame;
}

std::vector<InputEvent> mapped(const InputFrame& frame) {
  InputForwardState state;
  return map_remote_input(frame, state);
}

wire::Modifiers mods(bool ctrl, bool alt, bool shift) { return wire::Modifiers{ctrl, alt, shift, false}; }

TEST(RemoteInput, PointerPositionsMapToRemotePixels) {
  struct Case {
    float scale;
    GuiPoint pos;
    wire::MouseMove want;
  } cases[] = {
      {0.5f, {110, 70}, {20, 40}},
      {0.5f, {100.25f, 50}, {1, 0}},       // 0.5 rounds away from zero
      {0.25f, {110, 60}, {40, 40}},
      {0.25f, {100 + 480, 50 + 270}, {1919, 1079}},  // right and bottom edges are inside
      {1.0f, {100, 50}, {0, 0}},
  };
  for (const Case& c : cases) {
    auto out = mapped(over_picture(c.scale, {GuiPointerMoved{c.pos}}));
    ASSERT_EQ(out.size(), 1u) << c.scale << " " << c.pos.x;
    EXPECT_EQ(std::get<wire::MouseMove>(out[0]), c.want) << c.scale << " " << c.pos.x;
  }
}

TEST(RemoteInput, RepeatedPixelIsSentOnce) {
  auto out = mapped(over_picture(0.25f, {GuiPointerMoved{{110, 60}}, GuiPointerMoved{{110.1f, 60}},
                                         GuiPointerMoved{{111, 60}}}));
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{40, 40}, wire::MouseMove{44, 40}}));
}

TEST(RemoteInput, DragOutOfThePictureIsClampedAndEndsWithTheRelease) {
  InputForwardState state;
  auto out = map_remote_input(
      over_picture(0.5f, {GuiPointerButton{{110, 60}, GuiButton::Primary, true}, GuiPointerMoved{{2000, 60}},
                          GuiPointerButton{{2000, -30}, GuiButton::Primary, false}}),
      state);
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{20, 20}, wire::MouseButton{wire::PointerButton::Left, true},
                                          wire::MouseMove{1919, 20}, wire::MouseMove{1919, 0},
                                          wire::MouseButton{wire::PointerButton::Left, false}}));
  EXPECT_FALSE(state.button_held);
}

TEST(RemoteInput, ButtonsOutsideThePictureAreNotSent) {
  InputForwardState state;
  auto out = map_remote_input(
      over_picture(0.5f, {GuiPointerButton{{10, 10}, GuiButton::Primary, true},
                          GuiPointerButton{{10, 10}, GuiButton::Middle, false}, GuiPointerMoved{{10, 10}}}),
      state);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(state.button_held);
}

TEST(RemoteInput, SecondaryAndMiddleButtonsInside) {
  auto out = mapped(over_picture(1.0f, {GuiPointerButton{{101, 51}, GuiButton::Secondary, true},
                                        GuiPointerButton{{101, 51}, GuiButton::Middle, false},
                                        GuiPointerButton{{101, 51}, GuiButton::Other, true}}));
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{1, 1}, wire::MouseButton{wire::PointerButton::Right, true},
                                          wire::MouseMove{1, 1},
                                          wire::MouseButton{wire::PointerButton::Middle, false}}));
}

TEST(RemoteInput, WheelUnits) {
  struct Case {
    GuiWheel wheel;
    std::optional<wire::MouseWheel> want;
  } cases[] = {
      {{WheelUnit::Lines, 0, 1}, wire::MouseWheel{0, 1}},
      {{WheelUnit::Lines, 0, -1}, wire::MouseWheel{0, -1}},
      {{WheelUnit::Points, 0, 50}, wire::MouseWheel{0, 1}},
      {{WheelUnit::Points, 0, 10}, std::nullopt},
      {{WheelUnit::Pages, -1, 0}, wire::MouseWheel{-10, 0}},
      {{WheelUnit::Lines, 0, 1e12f}, wire::MouseWheel{0, INT32_MAX}},
      {{WheelUnit::Lines, std::nanf(""), 2}, wire::MouseWheel{0, 2}},
  };
  for (const Case& c : cases) {
    auto out = mapped(over_picture(1.0f, {c.wheel}));
    if (!c.want) {
      EXPECT_TRUE(out.empty()) << c.wheel.dy;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.wheel.dy;
    EXPECT_EQ(std::get<wire::MouseWheel>(out[0]), *c.want) << c.wheel.dy;
  }
}

TEST(RemoteInput, KeyPresses) {
  GuiModifiers none;
  GuiModifiers ctrl{true, false, false, false};
  GuiModifiers shift{false, false, true, false};
  GuiModifiers alt{false, true, false, false};
  GuiModifiers super{false, false, false, true};
  struct Case {
    GuiKey key;
    GuiModifiers modifiers;
    std::optional<wire::Key> want;
  } cases[] = {
      {GuiKey::A, ctrl, wire::Key{KeyCode::ch(U'a'), mods(true, false, false)}},
      {GuiKey::A, none, std::nullopt},
      {GuiKey::Z, super, std::nullopt},
      {GuiKey::Num7, alt, wire::Key{KeyCode::ch(U'7'), mods(false, true, false)}},
      {GuiKey::Num7, shift, std::nullopt},
      {GuiKey::Tab, shift, wire::Key{KeyCode::named(Kind::Tab), mods(false, false, true)}},
      {GuiKey::F10, shift, wire::Key{KeyCode::f(10), mods(false, false, true)}},
      {GuiKey::F1, none, wire::Key{KeyCode::f(1), mods(false, false, false)}},
      {GuiKey::Space, ctrl, wire::Key{KeyCode::named(Kind::Space), mods(true, false, false)}},
      {GuiKey::Space, none, std::nullopt},
      {GuiKey::Enter, none, wire::Key{KeyCode::named(Kind::Enter), mods(false, false, false)}},
      {GuiKey::ArrowDown, none, wire::Key{KeyCode::named(Kind::ArrowDown), mods(false, false, false)}},
      {GuiKey::Escape, none, wire::Key{KeyCode::named(Kind::Escape), mods(false, false, false)}},
      {GuiKey::Other, ctrl, std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = mapped(over_picture(1.0f, {GuiKeyEvent{c.key, true, c.modifiers}, GuiKeyEvent{c.key, false, c.modifiers}}));
    if (!c.want) {
      EXPECT_TRUE(out.empty()) << static_cast<int>(c.key);
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << static_cast<int>(c.key);  // the release sends nothing
    EXPECT_EQ(std::get<wire::Key>(out[0]), *c.want) << static_cast<int>(c.key);
  }
}

TEST(RemoteInput, ClipboardCommandsAndTextNeverCarryTheLocalClipboard) {
  auto out = mapped(over_picture(1.0f, {GuiCopy{}, GuiCut{}, GuiPaste{"segredo local"}, GuiText{"ação"}, GuiOther{}}));
  const wire::Modifiers ctrl = mods(true, false, false);
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::Key{KeyCode::ch(U'c'), ctrl}, wire::Key{KeyCode::ch(U'x'), ctrl},
                                          wire::Key{KeyCode::ch(U'v'), ctrl}, wire::Text{"ação"}}));
}

TEST(RemoteInput, KeyboardNeedsThePointerOverThePictureAndNoTextField) {
  std::vector<GuiEvent> events{GuiText{"a"}, GuiKeyEvent{GuiKey::Enter, true, {}}, GuiPaste{"x"},
                               GuiWheel{WheelUnit::Lines, 0, 1}};
  InputFrame outside = over_picture(1.0f, events, GuiPoint{10, 10});
  EXPECT_TRUE(mapped(outside).empty());

  InputFrame unknown_pointer = over_picture(1.0f, events);
  unknown_pointer.pointer.reset();
  EXPECT_TRUE(mapped(unknown_pointer).empty());

  InputFrame text_field = over_picture(1.0f, events);
  text_field.widget_focused = true;  // the wheel needs only the pointer inside
  EXPECT_EQ(mapped(text_field), (std::vector<InputEvent>{wire::MouseWheel{0, 1}}));

  InputFrame unfocused = over_picture(1.0f, events);
  unfocused.window_focused = false;
  EXPECT_EQ(mapped(unfocused), (std::vector<InputEvent>{wire::MouseWheel{0, 1}}));
}

TEST(RemoteInput, ForwardingGate) {
  EXPECT_TRUE(remote_input_enabled(false, true, true, false));
  EXPECT_FALSE(remote_input_enabled(true, true, true, false));    // file manager shown
  EXPECT_FALSE(remote_input_enabled(false, false, true, false));  // picture not drawn
  EXPECT_FALSE(remote_input_enabled(false, true, false, false));  // view only
  EXPECT_FALSE(remote_input_enabled(false, true, std::nullopt, false));
  EXPECT_FALSE(remote_input_enabled(false, true, true, true));    // CloseSession sent
}

TEST(RemoteInput, EmptyScreenMapsToZero) {
  DrawnImage image{true, 0, 0, 10, 10, 1};
  EXPECT_EQ(to_remote_pixel(image, {5, 5}, 0, 0), std::make_pair(0u, 0u));
  EXPECT_EQ(to_remote_pixel(image, {-5, std::nanf("")}, 100, 100), std::make_pair(0u, 0u));
}

}  // namespace
}  // namespace vantoria_app::viewer
