// The technician's input over the remote picture, as remote input events.

#include <gtest/gtest.h>

#include <cmath>

#include "app/viewer/remote_input.h"

namespace vantoria_app::viewer {
namespace {

namespace wire = vantoria_core::wire;
using wire::InputEvent;
using wire::KeyCode;
using Kind = KeyCode::Kind;
using render::KeyName;
using render::PointerButtonName;
using render::ScrollUnit;

render::PointerMoveEvent move_to(float x, float y) { return render::PointerMoveEvent{x, y}; }
render::PointerButtonEvent button(float x, float y, PointerButtonName name, bool pressed) {
  return render::PointerButtonEvent{name, pressed, x, y, {}, 0};
}
render::KeyEvent key(KeyName name, render::KeyModifiers modifiers, bool pressed = true, uint8_t f = 0,
                     char32_t c = 0) {
  return render::KeyEvent{name, f, c, modifiers, pressed, false, -1};
}
render::ScrollEvent scroll(ScrollUnit unit, float dx, float dy) { return render::ScrollEvent{dx, dy, unit, {}}; }

// A 1920x1080 screen drawn at the given scale from (100, 50).
InputFrame over_picture(float scale, render::UiEvents events, GuiPoint pointer = {110, 60}) {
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
    auto out = mapped(over_picture(c.scale, {move_to(c.pos.x, c.pos.y)}));
    ASSERT_EQ(out.size(), 1u) << c.scale << " " << c.pos.x;
    EXPECT_EQ(std::get<wire::MouseMove>(out[0]), c.want) << c.scale << " " << c.pos.x;
  }
}

TEST(RemoteInput, RepeatedPixelIsSentOnce) {
  auto out = mapped(over_picture(0.25f, {move_to(110, 60), move_to(110.1f, 60),
                                         move_to(111, 60)}));
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{40, 40}, wire::MouseMove{44, 40}}));
}

TEST(RemoteInput, DragOutOfThePictureIsClampedAndEndsWithTheRelease) {
  InputForwardState state;
  auto out = map_remote_input(
      over_picture(0.5f, {button(110, 60, PointerButtonName::Left, true), move_to(2000, 60),
                          button(2000, -30, PointerButtonName::Left, false)}),
      state);
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{20, 20}, wire::MouseButton{wire::PointerButton::Left, true},
                                          wire::MouseMove{1919, 20}, wire::MouseMove{1919, 0},
                                          wire::MouseButton{wire::PointerButton::Left, false}}));
  EXPECT_FALSE(state.button_held);
}

TEST(RemoteInput, ButtonsOutsideThePictureAreNotSent) {
  InputForwardState state;
  auto out = map_remote_input(
      over_picture(0.5f, {button(10, 10, PointerButtonName::Left, true),
                          button(10, 10, PointerButtonName::Middle, false), move_to(10, 10)}),
      state);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(state.button_held);
}

TEST(RemoteInput, SecondaryAndMiddleButtonsInside) {
  auto out = mapped(over_picture(1.0f, {button(101, 51, PointerButtonName::Right, true),
                                        button(101, 51, PointerButtonName::Middle, false),
                                        button(101, 51, PointerButtonName::Other, true)}));
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::MouseMove{1, 1}, wire::MouseButton{wire::PointerButton::Right, true},
                                          wire::MouseMove{1, 1},
                                          wire::MouseButton{wire::PointerButton::Middle, false}}));
}

TEST(RemoteInput, WheelUnits) {
  struct Case {
    render::ScrollEvent wheel;
    std::optional<wire::MouseWheel> want;
  } cases[] = {
      {scroll(ScrollUnit::Lines, 0, 1), wire::MouseWheel{0, 1}},
      {scroll(ScrollUnit::Lines, 0, -1), wire::MouseWheel{0, -1}},
      {scroll(ScrollUnit::Points, 0, 50), wire::MouseWheel{0, 1}},
      {scroll(ScrollUnit::Points, 0, 10), std::nullopt},
      {scroll(ScrollUnit::Pages, -1, 0), wire::MouseWheel{-10, 0}},
      {scroll(ScrollUnit::Lines, 0, 1e12f), wire::MouseWheel{0, INT32_MAX}},
      {scroll(ScrollUnit::Lines, std::nanf(""), 2), wire::MouseWheel{0, 2}},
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
  const render::KeyModifiers none;
  const render::KeyModifiers ctrl{true, false, false, false};
  const render::KeyModifiers shift{false, false, true, false};
  const render::KeyModifiers alt{false, true, false, false};
  const render::KeyModifiers super{false, false, false, true};
  struct Case {
    render::KeyEvent key;
    std::optional<wire::Key> want;
  } cases[] = {
      {key(KeyName::Character, ctrl, true, 0, U'a'), wire::Key{KeyCode::ch(U'a'), mods(true, false, false)}},
      {key(KeyName::Character, ctrl, true, 0, U'A'), wire::Key{KeyCode::ch(U'a'), mods(true, false, false)}},
      {key(KeyName::Character, none, true, 0, U'a'), std::nullopt},
      {key(KeyName::Character, super, true, 0, U'z'), std::nullopt},
      {key(KeyName::Character, alt, true, 0, U'7'), wire::Key{KeyCode::ch(U'7'), mods(false, true, false)}},
      {key(KeyName::Character, shift, true, 0, U'7'), std::nullopt},
      {key(KeyName::Character, ctrl, true, 0, U'-'), std::nullopt},  // punctuation only as text
      {key(KeyName::Tab, shift), wire::Key{KeyCode::named(Kind::Tab), mods(false, false, true)}},
      {key(KeyName::Function, shift, true, 10), wire::Key{KeyCode::f(10), mods(false, false, true)}},
      {key(KeyName::Function, none, true, 1), wire::Key{KeyCode::f(1), mods(false, false, false)}},
      {key(KeyName::Function, none, true, 13), std::nullopt},
      {key(KeyName::Space, ctrl), wire::Key{KeyCode::named(Kind::Space), mods(true, false, false)}},
      {key(KeyName::Space, none), std::nullopt},
      {key(KeyName::Enter, none), wire::Key{KeyCode::named(Kind::Enter), mods(false, false, false)}},
      {key(KeyName::ArrowDown, none), wire::Key{KeyCode::named(Kind::ArrowDown), mods(false, false, false)}},
      {key(KeyName::Escape, none), wire::Key{KeyCode::named(Kind::Escape), mods(false, false, false)}},
      {key(KeyName::Other, ctrl), std::nullopt},
  };
  for (const Case& c : cases) {
    render::KeyEvent release = c.key;
    release.pressed = false;
    auto out = mapped(over_picture(1.0f, {c.key, release}));
    const std::string which = std::to_string(static_cast<int>(c.key.key)) + "/" + std::to_string(c.key.character);
    if (!c.want) {
      EXPECT_TRUE(out.empty()) << which;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << which;  // the release sends nothing
    EXPECT_EQ(std::get<wire::Key>(out[0]), *c.want) << which;
  }
}

TEST(RemoteInput, ClipboardCommandsAndTextNeverCarryTheLocalClipboard) {
  auto out = mapped(over_picture(1.0f, {render::CopyEvent{}, render::CutEvent{}, render::PasteEvent{"segredo local"},
                                        render::TextEvent{"ação"}, render::FocusEvent{true}}));
  const wire::Modifiers ctrl = mods(true, false, false);
  EXPECT_EQ(out, (std::vector<InputEvent>{wire::Key{KeyCode::ch(U'c'), ctrl}, wire::Key{KeyCode::ch(U'x'), ctrl},
                                          wire::Key{KeyCode::ch(U'v'), ctrl}, wire::Text{"ação"}}));
}

TEST(RemoteInput, KeyboardNeedsThePointerOverThePictureAndNoTextField) {
  render::UiEvents events{render::TextEvent{"a"}, key(KeyName::Enter, {}), render::PasteEvent{"x"},
                          scroll(ScrollUnit::Lines, 0, 1)};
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
