// The support window drawn for real (Xvfb, OpenGL) from a scripted session: what the connect
// form, the status line, the buttons and the central area show, read through the text recorder,
// and the input the picture forwards.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <mutex>

#include "app/call/call_messages.h"
#include "app/call/recording_control.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "app/viewer/viewer_window.h"
#include "core/screen/synthetic.h"
#include "core/sync_runtime.h"

namespace vantoria_app::viewer {
namespace {

using namespace std::chrono_literals;
using render::GuiContext;
using render::RecordedItem;
using render::testing::run_test_app;
using technician::ConnectParams;
using technician::SessionCommand;
using namespace vantoria_app::technician;
using vantoria_core::AppResult;
namespace wire = vantoria_core::wire;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};

// The session side: keeps each session's command queue and what came through it.
struct Sessions {
  std::mutex lock;
  std::vector<ConnectParams> started;
  std::vector<SessionCommand> commands;
};

ConnectTask recording_sessions(std::shared_ptr<Sessions> sessions) {
  return [sessions](ConnectParams params) -> asio::awaitable<AppResult<void>> {
    technician::CommandReceiver commands = std::move(params.commands);
    {
      std::lock_guard<std::mutex> guard(sessions->lock);
      sessions->started.push_back(std::move(params));
    }
    for (;;) {
      std::optional<SessionCommand> command = co_await commands.recv();
      if (!command) break;
      std::lock_guard<std::mutex> guard(sessions->lock);
      sessions->commands.push_back(std::move(*command));
    }
    co_return AppResult<void>{};
  };
}

// The remote screen as the session loop leaves it: a 640x400 synthetic picture, control allowed.
void show_remote_screen(ViewerShared& shared, bool control) {
  viewer_screen_info(shared, wire::ScreenInfo{640, 400, 64});
  {
    std::lock_guard<std::mutex> guard(shared.remote_screen_lock);
    shared.remote_screen.canvas.frame = vantoria_core::screen::synthetic_frame(640, 400, 0);
    shared.remote_screen.rtt_ms = 12;
    shared.remote_screen.direct_link = false;
  }
  set_control_allowed(shared, control);
  viewer_frame_ready(shared);
}

class ViewerWindow : public ::testing::Test {
 protected:
  sync_test::Runtime runtime{2};
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  ViewerSharedHandle shared = make_viewer_shared();
  std::unique_ptr<ViewerApp> app;

  void SetUp() override {
    app = std::make_unique<ViewerApp>(runtime.io.get_executor(),
                                      config::ConnectConfig{"127.0.0.1:7000", config::ServerKey{}, true}, shared);
    app->connect_task = recording_sessions(sessions);
  }
  void TearDown() override { app.reset(); }

  // Runs the window; `step` is called before each frame is drawn with the frame's number and the
  // recorder's last finished frame; it returns false when the test is over.
  void run(const render::testing::TestStep& step, int width = 1280, int height = 800) {
    render::WindowSettings settings;
    settings.title = "Kelvano — Suporte";
    settings.inner_width = width;
    settings.inner_height = height;
    render::testing::run_test_steps(kOpenGl, settings, 200, step,
                                    [&](GuiContext& gui, render::Frame& frame) { viewer_window_update(*app, gui, frame); });
  }
};

const RecordedItem* find(const render::TextRecorder& recorder, std::string_view text) { return recorder.find(text); }

// Bounded: the session side takes the commands on the runtime's threads.
bool x11_test_wait(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

render::KeyEvent enter() { return render::KeyEvent{render::KeyName::Enter, 0, 0, {}, true, false, -1}; }

TEST_F(ViewerWindow, ConnectFormChecksThenConnects) {
  app->focus_id_input = false;  // an active field keeps its own copy of the text
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    switch (n) {
      case 0:
        return true;
      case 1: {
        EXPECT_TRUE(find(seen, "Conectar"));
        const RecordedItem* id = find(seen, "ID");
        EXPECT_TRUE(id && id->color == render::ui::kGrey);
        EXPECT_TRUE(find(seen, "Senha"));
        gui.mutable_events().push_back(render::FileDropEvent{{"/etc/hostname"}, 10, 10});  // no session: ignored
        app->id_input = "12345678";
        app->password_input = "";
        gui.mutable_events().push_back(enter());
        return true;
      }
      case 2: {
        const RecordedItem* error = find(seen, "ID inválido (são 9 dígitos)");
        EXPECT_TRUE(error && error->color == render::ui::kRed);
        EXPECT_FALSE(find(seen, "digite a senha"));
        app->id_input = "123-456-789";
        app->password_input = "   ";
        gui.mutable_events().push_back(enter());
        return true;
      }
      case 3:
        EXPECT_TRUE(find(seen, "digite a senha"));
        EXPECT_FALSE(find(seen, "ID inválido (são 9 dígitos)"));
        app->password_input = " pw ";
        gui.mutable_events().push_back(enter());
        return true;
      case 4:
        return true;  // frame 4 draws the session view
      default:
        EXPECT_FALSE(app->files_open);
        EXPECT_TRUE(app->stored_target);
        EXPECT_TRUE(app->password_input.empty());
        EXPECT_FALSE(app->connect_error);
        EXPECT_TRUE(find(seen, "conectando..."));
        EXPECT_TRUE(find(seen, "aguardando a tela remota..."));
        return false;
    }
  }, 420, 300);
  std::lock_guard<std::mutex> guard(sessions->lock);
  ASSERT_EQ(sessions->started.size(), 1u);
  EXPECT_EQ(sessions->started[0].target.value, 123456789u);
  EXPECT_EQ(sessions->started[0].password, " pw ");
}

// The two fields sit 10 points apart inside their card, and the card holds them whole: a form
// that appears with the caret in the password field (as after "Reconectar") scrolls nothing, so
// the ID field keeps its top edge instead of losing it under the card's border.
TEST_F(ViewerWindow, ConnectFieldsStayWholeWhicheverHasTheCaret) {
  app->id_input = "123 456 789";
  app->focus_id_input = false;
  app->focus_password_input = true;
  std::optional<render::UiRect> first;  // the ID field in the form's first frame, before any scroll
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    const RecordedItem* id = find(seen, "123 456 789");
    const RecordedItem* password = find(seen, "a que aparece na tela do cliente");
    if (n == 0) return true;
    if (!id || !password) return false;
    if (n == 1) first = id->rect;
    if (n < 5) return true;
    EXPECT_FLOAT_EQ(id->rect.y, first->y) << "the card scrolled";
    EXPECT_FLOAT_EQ(password->rect.y - (id->rect.y + id->rect.height), 10.0f);
    return false;
  }, 420, 300);
  EXPECT_TRUE(first);
}

TEST_F(ViewerWindow, StatusLineButtonsAndPictureThroughASession) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    switch (n) {
      case 0:
        show_remote_screen(*shared, true);
        return true;
      case 1:
        return true;
      case 2: {
        // The frame rate counts from the window's first frames, which a slow machine draws in
        // over a second: any rate will do.
        EXPECT_TRUE(seen.find_containing(" qps"));
        for (const char* text : {"tela remota 640x400", "0 KB/s", "12 ms", "via servidor", "Encerrar", "Gravar",
                                 "Conversa", "Atualizar tela", "Arquivos", "Gerenciador de tarefas", "Ctrl+Alt+Del"}) {
          EXPECT_TRUE(find(seen, text)) << text;
        }
        EXPECT_FALSE(find(seen, "somente visualização"));
        EXPECT_FALSE(find(seen, "aguardando a tela remota..."));
        // Buttons are laid out from the right edge: the first one is the rightmost.
        const RecordedItem* end = find(seen, "Encerrar");
        const RecordedItem* record = find(seen, "Gravar");
        EXPECT_TRUE(end && record && end->rect.x > record->rect.x);
        EXPECT_EQ(app->texture_size.width, 640u);
        EXPECT_EQ(app->texture_size.height, 400u);
        // The picture is drawn unscaled, centred; a click 10 points in and 20 down from its corner.
        const DrawnImage& image = app->drawn_image;
        EXPECT_TRUE(image.drawn);
        EXPECT_EQ(image.scale, 1.0f);
        EXPECT_FLOAT_EQ(image.right - image.left, 640.0f);
        EXPECT_FLOAT_EQ(image.left, (1280 - 640) / 2.0f);
        gui.mutable_events().push_back(
            render::PointerButtonEvent{render::PointerButtonName::Left, true, image.left + 10, image.top + 20, {}, 0});
        return true;
      }
      case 3:
        set_input_blocked(*shared);
        set_control_allowed(*shared, false);
        return true;
      case 4:
        return true;
      case 5: {
        const RecordedItem* view_only = find(seen, "somente visualização");
        EXPECT_TRUE(view_only && view_only->color == render::ui::kOrange);
        const RecordedItem* blocked = find(seen, "⚠ controle bloqueado");
        EXPECT_TRUE(blocked && blocked->color == render::ui::kRed);
        EXPECT_FALSE(find(seen, "Ctrl+Alt+Del"));
        EXPECT_FALSE(find(seen, "Gerenciador de tarefas"));
        set_viewer_status(*shared, "sessão encerrada", true);
        return true;
      }
      case 6:
        return true;
      default: {
        const RecordedItem* ended = find(seen, "sessão encerrada");
        EXPECT_TRUE(ended);
        EXPECT_TRUE(find(seen, "use Reconectar para tentar de novo"));
        for (const char* text : {"Reconectar", "Outro dispositivo", "Fechar"}) EXPECT_TRUE(find(seen, text)) << text;
        for (const char* text : {"qps", "KB/s", "12 ms", "Encerrar", "Gravar"}) {
          EXPECT_FALSE(seen.find_containing(text)) << text;
        }
        // Files dropped while the session's queue is there open the file manager.
        EXPECT_FALSE(app->files_open);
        gui.mutable_events().push_back(render::FileDropEvent{{"/etc/hostname"}, 10, 10});
        return false;
      }
    }
  });
  ASSERT_TRUE(x11_test_wait([&] {
    std::lock_guard<std::mutex> guard(sessions->lock);
    return std::any_of(sessions->commands.begin(), sessions->commands.end(), [](const SessionCommand& c) {
      const auto* input = std::get_if<technician::SendInput>(&c);
      return input && std::holds_alternative<wire::MouseButton>(input->event);
    });
  }));
  EXPECT_TRUE(app->files_open);

  // The click arrives as a move to its pixel, then the press (the real pointer may have moved
  // over the picture before).
  std::lock_guard<std::mutex> guard(sessions->lock);
  std::vector<wire::InputEvent> sent;
  for (const SessionCommand& command : sessions->commands) {
    if (const auto* input = std::get_if<technician::SendInput>(&command)) sent.push_back(input->event);
  }
  auto press = std::find(sent.begin(), sent.end(), wire::InputEvent{wire::MouseButton{wire::PointerButton::Left, true}});
  ASSERT_NE(press, sent.end());
  ASSERT_NE(press, sent.begin());
  EXPECT_EQ(*(press - 1), (wire::InputEvent{wire::MouseMove{10, 20}}));
}

// A remote screen larger than one texture may be (here 1024 on a side) is drawn through tiles,
// shrunk to the window: the screenshot shows its gradient also right of and below the first tile.
TEST_F(ViewerWindow, LargeRemoteScreenIsDrawnThroughTiles) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  DrawnImage image;
  render::testing::Screenshot shot;
  std::pair<int, int> origin;
  run([&](GuiContext& gui, int n, const render::TextRecorder&) {
    if (n == 0) {
      gui.set_texture_side(1024);
      viewer_screen_info(*shared, wire::ScreenInfo{2560, 1600, 64});
      std::lock_guard<std::mutex> guard(shared->remote_screen_lock);
      shared->remote_screen.canvas.frame = vantoria_core::screen::synthetic_frame(2560, 1600, 0);
      return true;
    }
    if (n < 3) return true;
    image = app->drawn_image;
    origin = render::testing::window_origin(gui);
    shot = render::testing::screenshot_rgb();
    return false;
  });
  ASSERT_TRUE(image.drawn);
  EXPECT_LT(image.scale, 0.5f);
  ASSERT_GT(shot.width, 0);
  // Blue follows x and green follows y across the whole picture (the square sits top-left).
  for (float fx : {0.6f, 0.9f}) {
    for (float fy : {0.3f, 0.8f}) {
      const int x = origin.first + int(image.left + (image.right - image.left) * fx);
      const int y = origin.second + int(image.top + (image.bottom - image.top) * fy);
      const uint8_t* p = shot.at(x, y);
      EXPECT_NEAR(p[2], 255 * fx, 6) << fx << "," << fy;
      EXPECT_NEAR(p[1], 255 * fy, 6) << fx << "," << fy;
    }
  }
}

// The widest top bar (control allowed, a recording running, unread lines) at the narrowest
// widths: the buttons never overlap each other or the status, and all stay inside the window.
TEST_F(ViewerWindow, TopBarItemsNeverOverlap) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vantoria-barra-" + std::to_string(getpid()));
  for (const int width : {640, 900, 1280}) {
    SetUp();
    app->call_state = call::new_call_state_without_devices(false);
    call::AttachedQueues queues = call::attach_session(*app->call_state);
    call::set_peer_features(*app->call_state, 7);
    for (int i = 0; i < 3; ++i) call::handle_call_message(*app->call_state, wire::Message{wire::Chat{"linha", 0}});
    ASSERT_TRUE(call::start_recording(*app->call_state, folder, wire::RecordingMode::Full, "").ok());
    app->last_unread = 3;  // the panel stays closed: the button shows the count
    begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
    app->window_requests = WindowRequests{};  // stay at the width under test
    run([&](GuiContext&, int n, const render::TextRecorder& seen) {
      if (n == 0) {
        show_remote_screen(*shared, true);
        set_viewer_status(*shared, "conectado a 123 456 789 pelo servidor, tela remota 640x400", false);
        return true;
      }
      if (n < 3) return true;
      // Only the bar records items: the picture is drawn without text.
      std::vector<const RecordedItem*> bar;
      for (const RecordedItem& item : seen.last_frame()) bar.push_back(&item);
      for (const char* text : {"Encerrar", "Conversa (3 novas)", "Atualizar tela", "Arquivos", "Gerenciador de tarefas",
                               "Ctrl+Alt+Del"}) {
        EXPECT_TRUE(find(seen, text)) << width << " " << text;
      }
      EXPECT_TRUE(seen.find_containing("Parar gravação 00:0")) << width;
      if (width == 640) render::testing::save_screenshot("viewer_top_bar_640.png");
      for (const RecordedItem* item : bar) {
        EXPECT_GE(item->rect.x, 0) << width << " " << item->text;
        EXPECT_LE(item->rect.x + item->rect.width, width) << width << " " << item->text;
      }
      EXPECT_EQ(render::testing::overlapping(bar), std::vector<std::string>{}) << width;
      return false;
    }, width, 600);
    call::stop_recording(*app->call_state, false);
    TearDown();
  }
  std::filesystem::remove_all(folder);
}

// A stopped recording becomes the green notice with its three buttons; a refused start a red
// one with only "Fechar aviso", which clears it.
TEST_F(ViewerWindow, NoticeLineOffersThePlayerForASavedRecording) {
  app->call_state = call::new_call_state_without_devices(false);
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    switch (n) {
      case 0: {
        call::CallLock fields(*app->call_state);
        fields->recording_outcome = vantoria_core::recording::RecordingSummary{"/tmp/Kelvano a b.tzrec", 1000, 13107200, 0};
        return true;
      }
      case 1:
      case 2:
        return true;
      case 3: {
        const RecordedItem* text = find(seen, "gravação salva: /tmp/Kelvano a b.tzrec · 12.5 MB");
        EXPECT_TRUE(text && text->color == render::ui::kGreen);
        for (const char* button : {"Reproduzir", "Abrir pasta", "Fechar aviso"}) EXPECT_TRUE(find(seen, button)) << button;
        app->viewer_notice = recording_refused_notice("sem sessão ativa");
        return true;
      }
      case 4:
        return true;
      default: {
        const RecordedItem* text = find(seen, "não foi possível gravar: sem sessão ativa");
        EXPECT_TRUE(text && text->color == render::ui::kRed);
        EXPECT_TRUE(find(seen, "Fechar aviso"));
        EXPECT_FALSE(find(seen, "Reproduzir"));
        EXPECT_FALSE(find(seen, "Abrir pasta"));
        return false;
      }
    }
  });
}

// A saved recording's notice in a narrow window, the conversation panel open under it: the
// notice's buttons that do not fit beside each other take a row of their own, and the line grows
// to hold them, so nothing the window draws lies on anything else.
TEST_F(ViewerWindow, NoticeButtonsNeverOverlapInANarrowWindow) {
  for (const int width : {260, 300, 420}) {
    SetUp();
    app->call_state = call::new_call_state_without_devices(false);
    app->conversation_open = true;
    app->viewer_notice = recording_saved_notice("/tmp/Kelvano 123-456-789 1.tzrec", 13107200, 0);
    begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
    app->window_requests = WindowRequests{};  // stay at the width under test
    run([&](GuiContext&, int n, const render::TextRecorder& seen) {
      if (n == 0) {
        show_remote_screen(*shared, true);
        return true;
      }
      if (n < 3) return true;
      for (const char* text : {"Reproduzir", "Abrir pasta", "Fechar aviso", "Conversa e chamada"}) {
        EXPECT_TRUE(find(seen, text)) << width << " " << text;
      }
      if (width == 300) render::testing::save_screenshot("viewer_notice_300.png");
      const render::RecordedFrame& items = seen.last_frame();
      for (const RecordedItem& item : items) {
        EXPECT_GE(item.rect.x, 0) << width << " " << item.text;
        EXPECT_LE(item.rect.x + item.rect.width, width + 0.5f) << width << " " << item.text;
      }
      EXPECT_EQ(render::testing::overlapping(items), std::vector<std::string>{}) << width;
      return false;
    }, width, 600);
    TearDown();
  }
}

// The long explanation behind "⚠ controle bloqueado" is read whole in a narrow window: its
// tooltip wraps inside the window instead of running past its right edge.
TEST_F(ViewerWindow, TheInputBlockedExplanationFitsTheWindow) {
  constexpr int kWidth = 640;
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  app->window_requests = WindowRequests{};  // stay at the width under test
  int hovered_at = -1;
  int tip_frames = 0;
  bool checked = false;
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    if (n == 0) {
      show_remote_screen(*shared, true);
      set_input_blocked(*shared);
      return true;
    }
    const RecordedItem* mark = find(seen, "⚠ controle bloqueado");
    if (!mark) return n < 10;
    if (hovered_at < 0) {
      hovered_at = n;
      const std::string move = "xdotool mousemove " + std::to_string(int(mark->rect.x + mark->rect.width / 2)) + " " +
                               std::to_string(int(mark->rect.y + mark->rect.height / 2));
      EXPECT_EQ(std::system(move.c_str()), 0);
      return true;
    }
    // Shown for a few frames: a tooltip's first frame only measures it.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    if (!tip || !tip->WasActive || ++tip_frames < 4) return n < hovered_at + 100;
    render::testing::save_screenshot("viewer_input_blocked_tooltip.png");
    EXPECT_GE(tip->Pos.x, 0);
    EXPECT_LE(tip->Pos.x + tip->Size.x, kWidth);
    checked = true;
    std::system("xdotool mousemove 1279 799");
    return false;
  }, kWidth, 400);
  EXPECT_TRUE(checked) << "no tooltip over the mark";
}

// A window made tiny and given back its size shows the conversation panel as wide as before:
// the panel's width changes only when the technician drags its edge.
TEST_F(ViewerWindow, TheConversationPanelKeepsItsWidthThroughATinyWindow) {
  app->call_state = call::new_call_state_without_devices(false);
  app->conversation_open = true;
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  app->window_requests = WindowRequests{};
  std::optional<float> before;
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    const RecordedItem* heading = find(seen, "Conversa e chamada");
    if (n < 3) return true;
    if (n == 3) {
      if (!heading) return false;
      before = heading->rect.x;
      app->window_requests.inner_size = std::make_pair(1.0f, 1.0f);
      return true;
    }
    if (n == 8) app->window_requests.inner_size = std::make_pair(1280.0f, 800.0f);
    if (n < 14) return true;
    EXPECT_TRUE(heading);
    if (heading) {
      EXPECT_FLOAT_EQ(heading->rect.x, *before);
    }
    return false;
  });
  EXPECT_TRUE(before);
}

}  // namespace
}  // namespace vantoria_app::viewer
