// The answer to a call invitation in the client's conversation window, clicked for real with
// xdotool under Xvfb: its buttons stay where they were while it is shown, so the second click of
// a double click cannot land on another device; the panel's own device buttons below it work
// while it is shown; a device already on is not offered.
#include <gtest/gtest.h>

#include <thread>

#include "app/call/call_messages.h"
#include "app/call_testing.h"
#include "app/host_ui/client_panels.h"
#include "app/host_ui/host_ui_app.h"
#include "app/render/ui.h"
#include "app/render_testing.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace {

using namespace call_test;
namespace render = vantoria_app::render;
namespace host_ui = vantoria_app::host_ui;
using render::GuiContext;
using render::RecordedFrame;
using render::RecordedItem;
using render::TextRecorder;
using std::chrono::milliseconds;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};
constexpr int kMaxFrames = 1500;  // frames are 10 ms apart at least: a bound of 15 s and more

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The prompt's items (drawn before the conversation's heading) or the panel's (after it).
std::vector<RecordedItem> items_of(const RecordedFrame& frame, bool prompt) {
  std::vector<RecordedItem> out;
  bool in_prompt = true;
  for (const RecordedItem& item : frame) {
    if (item.text == "Conversa com o suporte") in_prompt = false;
    if (in_prompt == prompt) out.push_back(item);
  }
  return out;
}

const RecordedItem* find_in(const std::vector<RecordedItem>& items, std::string_view text) {
  for (const RecordedItem& item : items) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

bool same_rect(const render::UiRect& a, const render::UiRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A client's conversation window filling a 380 x 600 window, over an attached call whose
// devices open at once.
struct PromptWindow {
  std::shared_ptr<CountingDevices> devices = std::make_shared<CountingDevices>();
  AttachedCall call{devices, true};
  host_ui::HostUiApp app;

  PromptWindow() { app.call_state = call.state; }

  void invite(bool audio, bool video) {
    call::lock_call_state(*call.state)->pending_invite = call::CallInviteFlags{audio, video};
  }
  call::CallSnapshot snapshot() { return call::call_snapshot(*call.state); }

  // `step` as in run_test_steps, with the window's X id for xdotool.
  void run(const std::function<bool(const std::string& id, int n, const TextRecorder& seen)>& step) {
    render::WindowSettings settings;
    settings.inner_width = 380;
    settings.inner_height = 600;
    render::testing::run_test_steps(
        kOpenGl, settings, kMaxFrames,
        [&](GuiContext& gui, int n, const TextRecorder& seen) {
          return step(std::to_string(glfwGetX11Window(gui.window())), n, seen);
        },
        [&](GuiContext& gui, render::Frame&) {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(380, 600));
          ImGui::Begin("##conversa", nullptr, ImGuiWindowFlags_NoDecoration);
          host_ui::client_conversation_window(app, gui, snapshot());
          ImGui::End();
          std::this_thread::sleep_for(milliseconds(10));
        });
  }
};

void press_on(const std::string& id, const RecordedItem& item) {
  xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " +
          std::to_string(int(item.rect.x + item.rect.width / 2)) + " " +
          std::to_string(int(item.rect.y + item.rect.height / 2)) + " mousedown 1");
}

TEST(ClientCallPrompt, ItsButtonsKeepTheirPlacesAndASecondClickTurnsOnNoOtherDevice) {
  PromptWindow w;
  w.invite(true, true);
  std::vector<RecordedItem> before;
  int stage = 0;
  int mark = 0;
  w.run([&](const std::string& id, int n, const TextRecorder& seen) {
    const std::vector<RecordedItem> prompt = items_of(seen.last_frame(), true);
    switch (stage) {
      case 0: {  // the prompt as it first shows; the first click on "Ligar microfone"
        const RecordedItem* mic = find_in(prompt, "Ligar microfone");
        if (!mic || !mic->enabled) return true;
        before = prompt;
        press_on(id, *mic);
        mark = n;
        ++stage;
        return true;
      }
      case 1:
        if (n < mark + 2) return true;
        xdotool("mouseup 1");
        ++stage;
        return true;
      case 2:  // the microphone came on: the second click, where the first one was
        if (!w.snapshot().mic_on) return true;
        xdotool("mousedown 1");
        mark = n;
        ++stage;
        return true;
      case 3:
        if (n < mark + 2) return true;
        xdotool("mouseup 1");
        mark = n;
        ++stage;
        return true;
      default:
        if (n < mark + 10 || w.app.call_ui.device_switch.busy()) return true;
        for (const auto& [was, now] : {std::pair{"Ligar microfone", "microfone ligado"},
                                       std::pair{"Ligar câmera", "Ligar câmera"}, std::pair{"Agora não", "Agora não"}}) {
          const RecordedItem* old_item = find_in(before, was);
          const RecordedItem* new_item = find_in(prompt, now);
          EXPECT_TRUE(old_item && new_item && same_rect(old_item->rect, new_item->rect)) << was << " -> " << now;
        }
        const RecordedItem* used = find_in(prompt, "microfone ligado");
        EXPECT_TRUE(used && !used->enabled);
        EXPECT_TRUE(find_in(prompt, "O suporte quer falar com você por áudio e vídeo."));
        return false;
    }
  });
  EXPECT_TRUE(w.snapshot().mic_on);
  EXPECT_FALSE(w.snapshot().camera_on);
}

// Each device button, the prompt's and the panel's below it, turns its own device on while the
// prompt is shown.
TEST(ClientCallPrompt, EveryDeviceButtonWorksWhileThePromptIsShown) {
  const struct {
    bool prompt;
    const char* label;
    bool mic;
  } cases[] = {
      {true, "Ligar microfone", true},
      {true, "Ligar câmera", false},
      {false, "Ligar microfone", true},
      {false, "Ligar câmera", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prompt ? "prompt: " : "panel: ") + c.label);
    PromptWindow w;
    w.invite(true, true);
    int pressed_at = -1;
    w.run([&](const std::string& id, int n, const TextRecorder& seen) {
      if (pressed_at < 0) {
        const std::vector<RecordedItem> items = items_of(seen.last_frame(), c.prompt);
        const RecordedItem* button = find_in(items, c.label);
        if (!button || !button->enabled) return true;
        press_on(id, *button);
        pressed_at = n;
        return true;
      }
      if (n == pressed_at + 2) xdotool("mouseup 1");
      const call::CallSnapshot now = w.snapshot();
      return !(c.mic ? now.mic_on : now.camera_on);
    });
    const call::CallSnapshot after = w.snapshot();
    EXPECT_EQ(after.mic_on, c.mic);
    EXPECT_EQ(after.camera_on, !c.mic);
  }
}

// A device already on when the invitation comes is shown as on, never offered.
TEST(ClientCallPrompt, ADeviceAlreadyOnIsNotOffered) {
  PromptWindow w;
  ASSERT_FALSE(call::set_microphone(*w.call.state, true).has_value());
  w.invite(true, true);
  w.run([&](const std::string&, int n, const TextRecorder& seen) {
    if (n < 3) return true;
    const std::vector<RecordedItem> prompt = items_of(seen.last_frame(), true);
    const RecordedItem* mic = find_in(prompt, "microfone ligado");
    EXPECT_TRUE(mic && !mic->enabled);
    EXPECT_FALSE(find_in(prompt, "Ligar microfone"));
    const RecordedItem* camera = find_in(prompt, "Ligar câmera");
    EXPECT_TRUE(camera && camera->enabled);
    return false;
  });
}

}  // namespace
