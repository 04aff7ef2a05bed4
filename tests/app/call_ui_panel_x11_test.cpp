// The conversation panel drawn for real (Xvfb, OpenGL) from a call state: what it offers before
// and after the peer's features are known, per window, the camera picture and its texture, the
// conversation lines and sending with Enter, read through the text recorder.
#include <gtest/gtest.h>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call_testing.h"
#include "app/call_ui/conversation_panel.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "core/media/fake_devices.h"
#include "core/media/video.h"
#include "core/screen/synthetic.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace {

using namespace call_test;
namespace render = vantoria_app::render;
namespace call_ui = vantoria_app::call_ui;
using render::GuiContext;
using render::RecordedItem;
using render::TextRecorder;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};
constexpr float kPanelWidth = 400;

wire::Message camera_picture(uint32_t width, uint32_t height, uint32_t seq) {
  const call::Frame frame = vantoria_core::screen::synthetic_frame(width, height, seq);
  auto jpeg = media::encode_video_jpeg(frame, 60);
  return wire::Message{wire::VideoFrame{seq, uint16_t(width), uint16_t(height), std::move(jpeg.value())}};
}

render::KeyEvent enter() { return render::KeyEvent{render::KeyName::Enter, 0, 0, {}, true, false, -1}; }

// Draws the panel in a 400-point wide area of a window; `step` runs before each frame with the
// recorder's last finished frame and returns false when the test is over.
void run_panel(call_ui::ConversationPanelState& state, call::CallState& call, std::string_view peer_word,
               bool is_support, const render::testing::TestStep& step) {
  render::WindowSettings settings;
  settings.inner_width = 600;
  settings.inner_height = 800;
  render::testing::run_test_steps(kOpenGl, settings, 120, step, [&](GuiContext& gui, render::Frame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 800));
    ImGui::Begin("##janela", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("##painel", ImVec2(kPanelWidth, 780), false);
    call_ui::update_camera_textures(state, gui, call);
    call_ui::conversation_panel(state, gui, call, peer_word, is_support);
    ImGui::EndChild();
    ImGui::End();
  });
}

bool enabled(const TextRecorder& seen, std::string_view text) {
  const RecordedItem* item = seen.find(text);
  return item && item->enabled;
}

TEST(CallUiPanelX11, BeforeTheFeaturesTheRowWaitsAndTheInputSaysNoSession) {
  call::CallHandle call = call::new_call_state(std::make_shared<media::FakeMediaDevices>(), false);
  call::AttachedQueues queues = call::attach_session(*call);
  call_ui::ConversationPanelState state;
  run_panel(state, *call, "cliente", true, [&](GuiContext&, int n, const TextRecorder& seen) {
    if (n < 2) return true;
    for (const char* text : {"Ligar microfone", "Ligar câmera", "Convidar", "Enviar"}) {
      EXPECT_TRUE(seen.find(text)) << text;
      EXPECT_FALSE(enabled(seen, text)) << text;
    }
    EXPECT_TRUE(enabled(seen, "Salvar conversa"));
    EXPECT_TRUE(seen.find("sem sessão"));
    EXPECT_TRUE(seen.find("nenhuma mensagem ainda"));
    const RecordedItem* line = seen.find("cliente: microfone e câmera desligados");
    EXPECT_TRUE(line && line->color == render::ui::kGrey && line->font.size == 12);
    return false;
  });
}

// The invitation button is the support window's alone; the client's panel names the peer "suporte".
TEST(CallUiPanelX11, InvitationButtonPerWindow) {
  for (const bool is_support : {true, false}) {
    AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), !is_support);
    call_ui::ConversationPanelState state;
    const char* peer = is_support ? "cliente" : "suporte";
    run_panel(state, *attached.state, peer, is_support, [&](GuiContext&, int n, const TextRecorder& seen) {
      if (n < 2) return true;
      EXPECT_EQ(seen.find("Convidar") != nullptr, is_support);
      EXPECT_TRUE(enabled(seen, "Ligar microfone"));
      EXPECT_TRUE(enabled(seen, "Enviar"));
      EXPECT_TRUE(seen.find("escreva e tecle Enter"));
      EXPECT_TRUE(seen.find(std::string(peer) + ": microfone e câmera desligados"));
      return false;
    });
  }
}

// Pictures of the same size update the texture in place; another size makes a new one; the
// peer's camera going off frees it.
TEST(CallUiPanelX11, CameraPictureIsScaledAndItsTextureKept) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), false);
  call::CallState& call = *attached.state;
  call_ui::ConversationPanelState state;
  uint64_t created = 0;
  run_panel(state, call, "cliente", true, [&](GuiContext& gui, int n, const TextRecorder& seen) {
    switch (n) {
      case 0:
        call::handle_call_message(call, camera_picture(320, 240, 1));
        return true;
      case 1:
        return true;
      case 2: {
        const RecordedItem* picture = seen.find("camera-remota");
        EXPECT_TRUE(picture && picture->kind == render::RecordedKind::Image);
        if (picture) {
          EXPECT_FLOAT_EQ(picture->rect.width, kPanelWidth);  // 320 at 1.25
          EXPECT_FLOAT_EQ(picture->rect.height, 300);
        }
        EXPECT_TRUE(seen.find("câmera do cliente"));
        EXPECT_TRUE(seen.find("cliente: câmera ligada"));
        created = gui.textures_created();
        call::handle_call_message(call, camera_picture(320, 240, 2));
        return true;
      }
      case 3:
        EXPECT_EQ(gui.textures_created(), created);
        call::handle_call_message(call, camera_picture(160, 120, 3));
        return true;
      case 4:
        EXPECT_EQ(gui.textures_created(), created + 1);
        EXPECT_EQ(state.remote_texture->width(), 160u);
        call::handle_call_message(call, wire::Message{wire::MediaState{false, false}});
        return true;
      case 5:
        return true;
      default:
        EXPECT_FALSE(state.remote_texture);
        EXPECT_FALSE(seen.find("camera-remota"));
        EXPECT_TRUE(seen.find_containing("o cliente desligou a câmera"));
        return false;
    }
  });
}

// Enter in the focused line sends it and empties it; a refused line stays with the refusal in
// red; an own line reads "Você" in blue, a peer line the peer word in green; drawing clears the
// unread count.
TEST(CallUiPanelX11, LinesAreSentWithEnterAndShown) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), false);
  call::CallState& call = *attached.state;
  call_ui::ConversationPanelState state;
  run_panel(state, call, "cliente", true, [&](GuiContext& gui, int n, const TextRecorder& seen) {
    switch (n) {
      case 0:
        call::handle_call_message(call, wire::Message{wire::Chat{"oi, tudo bem?", 0}});
        EXPECT_EQ(call::call_snapshot(call).unread, 1u);
        state.input_text = "tudo, e aí?";
        state.focus_input = true;
        return true;
      case 3:
        EXPECT_EQ(call::call_snapshot(call).unread, 0u);
        gui.mutable_events().push_back(enter());
        return true;
      case 6: {
        EXPECT_TRUE(state.input_text.empty());
        EXPECT_EQ(texts_of(call, call::kSenderOwn), std::vector<std::string>{"tudo, e aí?"});
        const RecordedItem* you = seen.find("Você");
        EXPECT_TRUE(you && you->color == render::ui::kTitleBlue);
        const RecordedItem* peer = seen.find("cliente");
        EXPECT_TRUE(peer && peer->color == render::ui::kGreen);
        EXPECT_TRUE(seen.find("oi, tudo bem?"));
        EXPECT_TRUE(seen.find("tudo, e aí?"));
        EXPECT_EQ(drain(attached.queues.messages).size(), 1u);
        // A full queue refuses the next line.
        for (int i = 0; i < 64; ++i) call::send_to_peer(call, wire::Message{wire::RequestFull{}});
        ImGui::GetIO().AddInputCharactersUTF8("de novo");  // typed into the focused line
        return true;
      }
      case 8:
        EXPECT_EQ(state.input_text, "de novo");
        gui.mutable_events().push_back(enter());
        return true;
      case 11: {
        const RecordedItem* refused = seen.find("sem sessão ativa");
        EXPECT_TRUE(refused && refused->color == render::ui::kRed);
        EXPECT_EQ(state.input_text, "de novo");
        EXPECT_EQ(texts_of(call, call::kSenderOwn).size(), 1u);
        return false;
      }
      default:
        return true;
    }
  });
}

// A long device error wraps inside the panel and its "ok" stays within reach.
TEST(CallUiPanelX11, ALongDeviceErrorWrapsAndKeepsItsButton) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), false);
  call::lock_call_state(*attached.state)->device_error =
      "não foi possível ligar a câmera: câmera (abrindo /dev/video0): dispositivo ocupado por outro programa";
  call_ui::ConversationPanelState state;
  run_panel(state, *attached.state, "cliente", true, [&](GuiContext&, int n, const TextRecorder& seen) {
    if (n < 2) return true;
    const RecordedItem* first = seen.find("Ligar microfone");  // at the panel's left edge
    const RecordedItem* text = seen.find_containing("dispositivo ocupado");
    const RecordedItem* ok = seen.find("ok");
    if (!first || !text || !ok) {
      ADD_FAILURE() << "items missing";
      return false;
    }
    const float right = first->rect.x + kPanelWidth;
    EXPECT_LE(text->rect.x + text->rect.width, right);
    EXPECT_LE(ok->rect.x + ok->rect.width, right);
    return false;
  });
}

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A device that takes its time to open leaves the window drawing, both switches waiting, until
// it is open.
TEST(CallUiPanelX11, TheWindowKeepsDrawingWhileADeviceOpens) {
  auto devices = std::make_shared<CountingDevices>();
  devices->hold_opens();
  AttachedCall attached(devices, false);
  call_ui::ConversationPanelState state;
  int pressed_at = -1;
  int waiting_frames = 0;
  run_panel(state, *attached.state, "cliente", true, [&](GuiContext& gui, int n, const TextRecorder& seen) {
    const std::string id = std::to_string(glfwGetX11Window(gui.window()));
    if (pressed_at < 0) {
      const RecordedItem* button = seen.find("Ligar microfone");
      if (!button || !button->enabled) return true;
      xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " +
              std::to_string(int(button->rect.x + button->rect.width / 2)) + " " +
              std::to_string(int(button->rect.y + button->rect.height / 2)) + " mousedown 1");
      pressed_at = n;
      return true;
    }
    if (n == pressed_at + 2) xdotool("mouseup 1");
    if (n <= pressed_at + 2) return true;
    if (waiting_frames < 5) {
      // Until the click lands the button is as it was; then both switches wait for the device.
      if (waiting_frames == 0 && enabled(seen, "Ligar microfone")) return true;
      EXPECT_TRUE(seen.find("Ligar microfone") && !enabled(seen, "Ligar microfone"));
      EXPECT_FALSE(enabled(seen, "Ligar câmera"));
      EXPECT_FALSE(call::call_snapshot(*attached.state).mic_on);
      if (++waiting_frames == 5) devices->release_opens();
      return true;
    }
    return !enabled(seen, "Desligar microfone");  // over once the microphone is on
  });
  EXPECT_EQ(waiting_frames, 5);
  EXPECT_TRUE(call::call_snapshot(*attached.state).mic_on);
}


// The client's conversation window is 380 points wide: a tooltip longer than that (the folder of
// saved conversations under a long home path) wraps inside the window instead of running past
// its edge.
TEST(CallUiPanelX11, ALongTooltipWrapsInsideANarrowWindow) {
  ASSERT_EQ(setenv("XDG_DOCUMENTS_DIR", "/home/maria.aparecida.dos.santos.oliveira/Documentos", 1), 0);
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), true);
  call_ui::ConversationPanelState state;
  constexpr int kWidth = 380;
  render::WindowSettings settings;
  settings.inner_width = kWidth;
  settings.inner_height = 600;
  bool hovered = false;
  bool shown = false;
  render::testing::run_test_steps(
      kOpenGl, settings, 300,
      [&](GuiContext& gui, int, const TextRecorder& seen) {
        const RecordedItem* tip = seen.find_containing("grava a conversa em ");
        if (tip) {
          shown = true;
          EXPECT_GE(tip->rect.x, 0) << tip->text;
          EXPECT_LE(tip->rect.x + tip->rect.width, kWidth) << tip->text;
          return false;
        }
        const RecordedItem* button = seen.find("Salvar conversa");
        if (button && !hovered) {
          const std::string id = std::to_string(glfwGetX11Window(gui.window()));
          xdotool("mousemove --window " + id + " " + std::to_string(int(button->rect.x + button->rect.width / 2)) +
                  " " + std::to_string(int(button->rect.y + button->rect.height / 2)));
          hovered = true;
        }
        return true;
      },
      [&](GuiContext& gui, render::Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, 600));
        ImGui::Begin("##janela", nullptr, ImGuiWindowFlags_NoDecoration);
        call_ui::conversation_panel(state, gui, *attached.state, "suporte", false);
        ImGui::End();
      });
  EXPECT_TRUE(shown) << "the tooltip of \"Salvar conversa\" was never shown";
  unsetenv("XDG_DOCUMENTS_DIR");
}

}  // namespace
