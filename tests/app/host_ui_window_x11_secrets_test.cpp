// The client window drawn for real under Xvfb, its texts read back from the recorder: the main
// panel for each host status, the session card, the conversation window with the invitation
// and the recording banner; and the unattended-access dialog, whose worker stores the key in
// the user's vault and removes it again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "app/call/call_state.h"
#include "app/host_ui/conversation_window.h"
#include "app/host_ui/host_ui_app.h"
#include "app/host_ui/unattended_dialog.h"
#include "app/identity/unattended.h"
#include "app/render/ui.h"
#include "platform/vault/user_vault.h"
#include "render_testing.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"
#include "support/window_driving.h"

namespace {

using namespace vantoria_app;
using namespace vantoria_app::host_ui;
using render::RecordedFrame;
using render::RecordedItem;
using render::RecordedKind;
namespace ui = render::ui;
namespace sync = vantoria_core::sync;
using std::chrono::milliseconds;
using std::chrono::seconds;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};

// A client window over test channels. Its capture hiding reports both windows as handled; the
// relaunch is refused and the settings file only counted.
struct ClientFixture {
  sync::WatchSender<HostStatus> status_tx;
  sync::Receiver<HostCommand> commands;
  HostUiApp* app = nullptr;  // owned by the test's window while it runs
  int hide_calls = 0;
  std::vector<std::vector<std::string>> relaunches;
  std::thread::id relaunch_thread;
  int attention_requests = 0;
  std::vector<settings::DeviceConfig> saved;

  std::unique_ptr<HostUiApp> make(std::shared_ptr<vantoria_platform::vault::SecretStore> vault) {
    auto status = sync::make_watch(HostStatus{HostStatus::Connecting{}});
    auto queue = sync::make_channel<HostCommand>(16);
    status_tx = std::move(status.tx);
    commands = std::move(queue.rx);
    auto made = std::make_unique<HostUiApp>();
    made->status_rx = std::move(status.rx);
    made->command_tx = std::move(queue.tx);
    made->vault = std::move(vault);
    made->transfers = vantoria_core::transfer::make_transfer_rows();
    made->call_state = call::new_call_state_without_devices(true);
    made->device_id = vantoria_core::id::DeviceId{123456789};
    made->platform.hide_windows_from_capture = [this] {
      ++hide_calls;
      return HandledWindows{{"Kelvano — 123 456 789", vantoria_platform::window::CaptureAppearance::Black},
                            {kConversationTitle, vantoria_platform::window::CaptureAppearance::Black}};
    };
    made->platform.relaunch_as_admin = [this](const std::vector<std::string>& args) {
      relaunches.push_back(args);
      relaunch_thread = std::this_thread::get_id();
      return vantoria_core::Status(vantoria_core::CoreError::input("recusado"));
    };
    made->platform.program_arguments = [] { return std::vector<std::string>{"host", "--fake-screen"}; };
    made->platform.save_device_config = [this](const settings::DeviceConfig& config) -> vantoria_core::AppResult<void> {
      saved.push_back(config);
      return {};
    };
    made->platform.request_attention = [this](render::GuiContext&) { ++attention_requests; };
    app = made.get();
    return made;
  }

  // The keys of the SetUnattended commands queued so far, in order (null: removed).
  std::vector<bool> unattended_keys() {
    std::vector<bool> keys;
    for (auto command = commands.try_recv(); command.ok(); command = commands.try_recv()) {
      if (const auto* set = std::get_if<HostCommand::SetUnattended>(&command->value)) keys.push_back(set->key != nullptr);
    }
    return keys;
  }
};

// The recorder's dump of the conversation window (a native child writes beside the main one).
std::string conversation_dump() {
  return vantoria_test::read_text(std::string(std::getenv("VANTORIA_UI_RECORD")) + ".conversa");
}

// The item's recorded line lies within the conversation window's width.
bool fits_conversation_window(const std::string& dump, std::string_view text) {
  for (const vantoria_test::RecordedLine& line : vantoria_test::recorded_lines(dump)) {
    if (line.text == text) return line.x + line.w <= static_cast<float>(kConversationSize[0]);
  }
  return false;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const RecordedItem* find(const RecordedFrame& frame, std::string_view text) {
  for (const auto& item : frame) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

bool has(const RecordedFrame& frame, std::string_view text, std::optional<render::UiColor> color = {}) {
  const RecordedItem* item = find(frame, text);
  return item && (!color || item->color == *color);
}

// A status or transfer line: the dot of that colour right before the text.
bool dotted(const RecordedFrame& frame, std::string_view text, render::UiColor color) {
  for (size_t i = 1; i < frame.size(); ++i) {
    if (frame[i].text == text && frame[i - 1].kind == RecordedKind::Image && frame[i - 1].color == color) return true;
  }
  return false;
}

// The items of `frame` that lie outside a window of `width` x `height`, one per line.
std::string outside(const RecordedFrame& frame, float width, float height) {
  std::string out;
  for (const RecordedItem& item : frame) {
    const render::UiRect& r = item.rect;
    if (r.x < 0 || r.y < 0 || r.x + r.width > width || r.y + r.height > height) {
      out += item.text + " at " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
             std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)) + "\n";
    }
  }
  return out;
}

// One stage of a run: `act` at its first frame, then frames until `done` holds on the last
// finished frame of the main window, at most `kFramesPerStage` of them.
struct Stage {
  std::string name;
  std::function<void()> act;
  std::function<bool(const RecordedFrame&)> done;
};
constexpr int kFramesPerStage = 300;

// The X id of the window run_stages draws, for xdotool (found by its title).
std::string client_window() { return vantoria_test::find_window("Kelvano — 123 456 789"); }

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the stages in order in one real window (each frame 10 ms apart); returns the names of
// those that never got done.
std::vector<std::string> run_stages(std::unique_ptr<HostUiApp> app, std::vector<Stage> stages) {
  std::vector<std::string> failed;
  size_t at = 0;
  int frames_in_stage = 0;
  render::WindowSettings settings{"Kelvano — 123 456 789", 460, 520, true};
  auto outcome = render::testing::run_test_app(
      kOpenGl,
      [&](render::GuiContext& gui, render::Frame& frame, int) {
        if (at < stages.size()) {
          if (frames_in_stage == 0 && stages[at].act) stages[at].act();
          // A stage is looked at from its third frame: the layout settles a frame later.
          if (frames_in_stage >= 2 && stages[at].done(gui.recorder().last_frame())) {
            ++at;
            frames_in_stage = 0;
          } else if (++frames_in_stage > kFramesPerStage) {
            failed.push_back(stages[at].name);
            ++at;
            frames_in_stage = 0;
          }
        }
        if (at >= stages.size()) frame.close();
        app->draw_frame(gui, frame);
        std::this_thread::sleep_for(milliseconds(10));
      },
      int(stages.size()) * (kFramesPerStage + 3), settings);
  if (!outcome) failed.push_back("window: " + outcome.error());
  return failed;
}

class ClientWindowPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read once per process by the runner: one file for the whole program.
    static vantoria_test::TempDir dumps("host-ui-window");
    setenv("VANTORIA_UI_RECORD", (dumps / "texts").c_str(), 1);
  }
};

TEST_F(ClientWindowPanels, MainPanelPerHostStatusAndTheSessionCard) {
  ClientFixture f;
  auto app = f.make(nullptr);
  std::vector<Stage> stages = {
      {"connecting", {}, [](const RecordedFrame& fr) {
         return dotted(fr, "conectando ao servidor...", ui::kGrey) && has(fr, "—", ui::kGrey) &&
                has(fr, "123 456 789", ui::kTitleBlue) && has(fr, "Reabrir como administrador") &&
                has(fr, "desativado: cada atendimento usa a senha que aparece acima", ui::kGrey) &&
                has(fr, "Ativar") && !has(fr, "Atendimento em andamento");
       }},
      {"waiting", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"k3j9x2m8qa"}}); },
       [](const RecordedFrame& fr) {
         const RecordedItem* password = find(fr, "k3j9x2m8qa");
         return dotted(fr, "pronto — aguardando o suporte se conectar", ui::kGreen) && password &&
                password->font == render::FontSpec{24, render::FontStyle::Mono} && has(fr, "Copiar");
       }},
      {"offline", [&] { f.status_tx.send(HostStatus{HostStatus::Offline{"sem rede", milliseconds(2900)}}); },
       [](const RecordedFrame& fr) {
         return dotted(fr, "sem ligação com o servidor · nova tentativa em 2s", ui::kRed) && has(fr, "—");
       }},
      {"stopped", [&] { f.status_tx.send(HostStatus{HostStatus::Offline{"identidade recusada", {}}}); },
       [](const RecordedFrame& fr) { return dotted(fr, "parado: identidade recusada", ui::kRed); }},
      // Why it stopped, and a long file name, read whole inside the window: they wrap.
      {"stopped for a long reason, a long file name", [&] {
         f.status_tx.send(HostStatus{HostStatus::Offline{
             "conectando ao servidor 127.0.0.1:45557: a chave do servidor não confere com a chave fixada "
             "(possível servidor falso)",
             {}}});
         std::lock_guard lock(f.app->transfers->lock);
         f.app->transfers->rows.push_back({"relatório anual de despesas do departamento financeiro 2026.xlsx",
                                           vantoria_core::transfer::TransferStatus::done(), 4, 4, 1, false});
       },
       [](const RecordedFrame& fr) {
         const std::string out = outside(fr, 460, 1e6);
         return dotted(fr,
                       "parado: conectando ao servidor 127.0.0.1:45557: a chave do servidor não confere com a "
                       "chave fixada (possível servidor falso)",
                       ui::kRed) &&
                dotted(fr, "relatório anual de despesas do departamento financeiro 2026.xlsx — concluído", ui::kGreen) &&
                out.empty();
       }},
      {"in session", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now() - seconds(61), true}}); },
       [&](const RecordedFrame& fr) {
         // The conversation window opened by itself: no "Conversa" button while it is open.
         return dotted(fr, "atendimento em andamento", ui::kBlue) &&
                has(fr, "Atendimento em andamento", ui::kTitleBlue) && has(fr, "conexão direta · há 1 min", ui::kGrey) &&
                has(fr, "Encerrar") && !has(fr, "Conversa") && f.app->conversation.hidden &&
                conversation_dump().find("Conversa com o suporte") != std::string::npos;
       }},
      {"conversation closed", [&] { f.app->conversation.open = false; },
       [](const RecordedFrame& fr) { return has(fr, "Conversa"); }},
      {"session over", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"k3j9x2m8qa"}}); },
       [](const RecordedFrame& fr) { return !has(fr, "Atendimento em andamento") && !has(fr, "Encerrar"); }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_GE(f.hide_calls, 2);
}

TEST_F(ClientWindowPanels, RecordingBannerInvitationAndTransfers) {
  ClientFixture f;
  auto app = f.make(nullptr);
  app->is_admin = true;
  auto call = app->call_state;
  auto rows = app->transfers;
  const auto banner = "GRAVANDO — o suporte está gravando esta sessão (sessão completa)";
  std::vector<Stage> stages = {
      {"session with a recording", [&] {
         f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}});
         call::lock_call_state(*call)->peer_recording = vantoria_core::wire::RecordingMode::Full;
       },
       [&](const RecordedFrame& fr) {
         const RecordedItem* shown = find(fr, banner);
         return shown && shown->color == ui::kWhite && shown->font.style == render::FontStyle::Bold &&
                !has(fr, "Reabrir como administrador") && has(fr, "via servidor · há 0 min") &&
                fits_conversation_window(conversation_dump(), banner);
       }},
      {"an invitation for the camera", [&] {
         call::lock_call_state(*call)->pending_invite = call::CallInviteFlags{false, true};
         call::request_repaint(*call);
       },
       [&](const RecordedFrame&) {
         const std::string dump = conversation_dump();
         // The call row of the conversation panel below has its own pair of device buttons.
         return dump.find("O suporte quer ver você pela câmera.") != std::string::npos &&
                occurrences(dump, ": Ligar câmera\n") == 2 && occurrences(dump, ": Agora não\n") == 1 &&
                occurrences(dump, ": Ligar microfone\n") == 1;
       }},
      {"eight transfers", [&] {
         call::lock_call_state(*call)->peer_recording.reset();
         std::lock_guard lock(rows->lock);
         for (uint32_t id = 1; id <= 8; ++id) {
           rows->rows.push_back({"f" + std::to_string(id) + ".txt", vantoria_core::transfer::TransferStatus::done(), 4, 4, id, true});
         }
         rows->rows.back() = {"f8.txt", vantoria_core::transfer::TransferStatus::running(), 100, 50, 8, false};
       },
       [&](const RecordedFrame& fr) {
         return has(fr, "Arquivos", ui::kTitleBlue) && dotted(fr, "recebendo f8.txt", ui::kBlue) &&
                dotted(fr, "f3.txt — concluído", ui::kGreen) && !has(fr, "f2.txt — concluído") && !has(fr, banner);
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
}

TEST_F(ClientWindowPanels, UnattendedAccessIsStoredAndRemovedByAWorker) {
  auto vault = vantoria_platform::vault::open_user_vault();
  ASSERT_TRUE(vault.ok());
  ASSERT_TRUE((*vault)->remove(identity::kUnattendedEntry).ok());
  ClientFixture f;
  auto app = f.make(*vault);
  bool seen_disabled = false;
  auto fields_empty = [&] { return f.app->fixed_password.empty() && f.app->fixed_password_confirm.empty(); };
  auto notice_is = [&](bool ok, const std::string& text) {
    return f.app->client_notice && f.app->client_notice->ok == ok && f.app->client_notice->text == text;
  };
  std::vector<Stage> stages = {
      {"seven characters", [&] {
         f.app->fixed_password = f.app->fixed_password_confirm = "áéíóúãõ";
         activate_unattended(*f.app, {});
       },
       [&](const RecordedFrame& fr) {
         return notice_is(false, "use pelo menos 8 caracteres") && has(fr, "use pelo menos 8 caracteres", ui::kRed) &&
                !fields_empty() && !f.app->password_result_rx;
       }},
      {"eight characters", [&] {
         f.app->fixed_password = f.app->fixed_password_confirm = "áéíóúãõç";
         activate_unattended(*f.app, {});
         EXPECT_TRUE(fields_empty());
         EXPECT_TRUE(notice_is(true, "guardando no cofre..."));
       },
       [&](const RecordedFrame& fr) {
         const RecordedItem* button = find(fr, "Ativar");
         if (button && !button->enabled) seen_disabled = true;
         return notice_is(true, "acesso não supervisionado ativado (vale a partir da próxima sessão)") &&
                has(fr, "Desativar") && has(fr, "fixa (guardada no cofre)", ui::kGrey);
       }},
      {"removed", [&] { deactivate_unattended(*f.app, {}); },
       [&](const RecordedFrame& fr) {
         return notice_is(true, "acesso não supervisionado desativado") && has(fr, "Ativar") && has(fr, "—");
       }},
      {"spaces at the end", [&] {
         f.app->fixed_password = f.app->fixed_password_confirm = "segredo12 ";
         activate_unattended(*f.app, {});
       },
       [&](const RecordedFrame&) {
         return notice_is(false, "a senha fixa não pode começar nem terminar com espaço") && fields_empty() &&
                !f.app->unattended_active;
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_TRUE(seen_disabled) << "the dialog is disabled while its worker runs";
  EXPECT_EQ(f.unattended_keys(), (std::vector<bool>{true, false}));
  auto stored = (*vault)->get(identity::kUnattendedEntry);
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->has_value());
}

// The window sleeps while the vault works: the worker itself wakes it with its verdict.
TEST_F(ClientWindowPanels, TheUnattendedWorkerWakesTheWindowWithItsVerdict) {
  auto vault = vantoria_platform::vault::open_user_vault();
  ASSERT_TRUE(vault.ok());
  ClientFixture f;
  auto app = f.make(*vault);
  const struct {
    const char* button;
    std::function<void(render::RepaintHandle)> click;
    std::string verdict;
  } clicks[] = {
      {"Ativar",
       [&](render::RepaintHandle repaint) {
         app->fixed_password = app->fixed_password_confirm = "segredo123";
         activate_unattended(*app, std::move(repaint));
       },
       "acesso não supervisionado ativado (vale a partir da próxima sessão)"},
      {"Desativar", [&](render::RepaintHandle repaint) { deactivate_unattended(*app, std::move(repaint)); },
       "acesso não supervisionado desativado"},
  };
  for (const auto& click : clicks) {
    SCOPED_TRACE(click.button);
    auto signal = std::make_shared<render::RepaintSignal>();
    click.click(render::RepaintHandle(signal));
    ASSERT_TRUE(app->password_result_rx);
    ASSERT_TRUE(signal->wait_for_request(vantoria_test::hang_bound(milliseconds(30'000)))) << "the window was never woken";
    collect_unattended_result(*app);  // the woken frame's first step
    EXPECT_FALSE(app->password_result_rx);
    ASSERT_TRUE(app->client_notice);
    EXPECT_EQ(app->client_notice->text, click.verdict);
  }
}

// At its own size the window shows all of the wait, and during a session the session card
// first; a change of state brings the ID and the password back into view; the notices of the
// moment before go with a new session or a new password.
TEST_F(ClientWindowPanels, EverythingThatMattersIsInViewAtItsOwnSize) {
  ClientFixture f;
  auto app = f.make(nullptr);
  std::string seen_outside;
  auto all_inside = [&](const RecordedFrame& fr) {
    seen_outside = outside(fr, 460, 520);
    return seen_outside.empty();
  };
  auto above = [](const RecordedFrame& fr, std::string_view first, std::string_view then) {
    const RecordedItem* a = find(fr, first);
    const RecordedItem* b = find(fr, then);
    return a && b && a->rect.y < b->rect.y;
  };
  std::vector<Stage> stages = {
      {"waiting, with a notice", [&] {
         f.status_tx.send(HostStatus{HostStatus::Waiting{"k3j9x2m8qa"}});
         f.app->client_notice = ClientNotice{true, "senha copiada"};
         f.app->call_ui.panel_status = call_ui::PanelStatus{"conversa salva em /tmp/conversa.txt", true};
       },
       [&](const RecordedFrame& fr) {
         return has(fr, "k3j9x2m8qa") && has(fr, "Ativar") && has(fr, "Reabrir como administrador") &&
                has(fr, "senha copiada") && all_inside(fr);
       }},
      {"in session, with transfers: the card first, its buttons in view", [&] {
         f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}});
         std::lock_guard lock(f.app->transfers->lock);
         for (uint32_t id = 1; id <= 6; ++id) {
           f.app->transfers->rows.push_back(
               {"f" + std::to_string(id) + ".txt", vantoria_core::transfer::TransferStatus::done(), 4, 4, id, true});
         }
       },
       [&](const RecordedFrame& fr) {
         f.app->conversation.open = false;  // its "Conversa" button shows
         const std::string out = outside(fr, 460, 520);
         for (const char* item : {"Atendimento em andamento", "via servidor · há 0 min", "Encerrar", "Conversa"}) {
           if (!has(fr, item) || out.find(std::string(item) + " at") != std::string::npos) return false;
         }
         return above(fr, "Encerrar", "Seu ID") && !has(fr, "senha copiada") && !f.app->call_ui.panel_status;
       }},
      {"scrolled down", [&] {
         const std::string id = client_window();
         xdotool("windowfocus --sync " + id + " mousemove --window " + id +
                 " 230 400 click --repeat 20 5");
       },
       [&](const RecordedFrame& fr) {
         const RecordedItem* id = find(fr, "123 456 789");
         return id && id->rect.y < 0;
       }},
      {"the session over: back to the top", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"p4ssw0rdxy"}}); },
       [&](const RecordedFrame& fr) {
         const std::string out = outside(fr, 460, 520);
         return has(fr, "p4ssw0rdxy") && out.find("123 456 789 at") == std::string::npos &&
                out.find("p4ssw0rdxy at") == std::string::npos;
       }},
      {"a notice", [&] { f.app->client_notice = ClientNotice{true, "senha copiada"}; },
       [&](const RecordedFrame& fr) { return has(fr, "senha copiada"); }},
      {"a new password", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"n3wp4ssw0rd"}}); },
       [&](const RecordedFrame& fr) { return has(fr, "n3wp4ssw0rd") && !has(fr, "senha copiada"); }},
      {"in session in a narrow window: the buttons clear of the status", [&] {
         f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}});
         xdotool("windowsize " + client_window() + " 300 520");
       },
       [&](const RecordedFrame& fr) {
         f.app->conversation.open = false;  // its "Conversa" button shows
         const RecordedItem* title = find(fr, "Atendimento em andamento");
         const RecordedItem* end = find(fr, "Encerrar");
         const RecordedItem* conversation = find(fr, "Conversa");
         return title && end && conversation && end->rect.x + end->rect.width <= 300 && !render::testing::overlap(title->rect, end->rect) &&
                !render::testing::overlap(title->rect, conversation->rect);
       }},
      {"the remote-control checkbox in a narrow window: its label inside", {},
       [&](const RecordedFrame& fr) {
         const RecordedItem* box = find(fr, "Permitir que o suporte controle o mouse e o teclado");
         return box && box->rect.x + box->rect.width <= 300;
       }},
      // Beside the fields "Ativar" would start 6 points before the edge: it goes below them.
      {"the unattended dialog in a narrow window: Ativar within reach", {},
       [&](const RecordedFrame& fr) {
         const RecordedItem* fields = find(fr, "confirmar");
         const RecordedItem* activate = find(fr, "Ativar");
         return fields && activate && activate->rect.x + activate->rect.width <= 300 &&
                activate->rect.y >= fields->rect.y + fields->rect.height;
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front() << "\n" << seen_outside;
}

// The conversation window opens without the focus; a new line from the support side makes it
// ask for the user's attention even though it was never clicked.
TEST_F(ClientWindowPanels, ANeverFocusedConversationWindowAsksForAttentionOnANewLine) {
  ClientFixture f;
  auto app = f.make(nullptr);
  auto call = app->call_state;
  std::vector<Stage> stages = {
      {"the conversation window shown", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}}); },
       [&](const RecordedFrame&) {
         return f.app->conversation.hidden &&
                conversation_dump().find("Conversa com o suporte") != std::string::npos;
       }},
      {"a new line", [&] {
         call::lock_call_state(*call)->conversation.unread += 1;
         call::request_repaint(*call);
       },
       [&](const RecordedFrame&) { return f.attention_requests == 1; }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
}

// At its smallest size (300 x 360), with a notice of two lines above the conversation, the line
// to write in and its buttons stay in view: the list of lines gives up its room first.
TEST_F(ClientWindowPanels, TheConversationWindowKeepsItsButtonsInViewAtItsSmallestSize) {
  ClientFixture f;
  auto app = f.make(nullptr);
  std::string seen;
  auto bottom_of = [](const std::string& dump, std::string_view text) {
    for (const vantoria_test::RecordedLine& line : vantoria_test::recorded_lines(dump)) {
      if (line.text == text) return line.y + line.h;
    }
    return 1e6f;
  };
  std::vector<Stage> stages = {
      {"the conversation window shown", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}}); },
       [&](const RecordedFrame&) {
         return f.app->conversation.hidden &&
                conversation_dump().find("Conversa com o suporte") != std::string::npos;
       }},
      {"made as small as it goes, a notice shown", [&] {
         f.app->call_ui.panel_status = call_ui::PanelStatus{
             "conversa salva em /home/maria/Documentos/Kelvano/Conversas/Conversa 12-18-26-11-12.txt", true};
         xdotool("windowsize " + vantoria_test::find_window("^Kelvano — conversa com o suporte$") + " 300 360");
       },
       [&](const RecordedFrame&) {
         seen = conversation_dump();
         return seen.rfind("window 300x360", 0) == 0 && seen.find("conversa salva em") != std::string::npos &&
                bottom_of(seen, "Enviar") <= 360 && bottom_of(seen, "Salvar conversa") <= 360;
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front() << "\n" << seen;
}

// When a session ends the main window says who ended it, or that the link to the server took it
// down, until the next session starts.
TEST_F(ClientWindowPanels, TheEndOfASessionSaysWhoEndedIt) {
  ClientFixture f;
  auto app = f.make(nullptr);
  render::UiRect end_button;
  bool end_sent = false;
  std::vector<Stage> stages = {
      {"a session", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}}); },
       [&](const RecordedFrame& fr) { return has(fr, "Encerrar"); }},
      {"ended by the support side", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"k3j9x2m8qa"}}); },
       [&](const RecordedFrame& fr) { return has(fr, "o suporte encerrou o atendimento"); }},
      {"the next session", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), true}}); },
       [&](const RecordedFrame& fr) {
         const RecordedItem* button = find(fr, "Encerrar");
         if (button) end_button = button->rect;
         return button && !has(fr, "o suporte encerrou o atendimento");
       }},
      {"Encerrar pressed", [&] {
         const std::string id = client_window();
         xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " +
                 std::to_string(int(end_button.x + end_button.width / 2)) + " " +
                 std::to_string(int(end_button.y + end_button.height / 2)) + " mousedown 1");
       },
       [](const RecordedFrame&) { return true; }},
      {"Encerrar released", [&] { xdotool("mouseup 1"); },
       [&](const RecordedFrame&) {
         for (auto command = f.commands.try_recv(); command.ok(); command = f.commands.try_recv()) {
           if (std::holds_alternative<HostCommand::EndSession>(command->value)) end_sent = true;
         }
         return end_sent;
       }},
      {"ended by the user", [&] { f.status_tx.send(HostStatus{HostStatus::Waiting{"n3wp4ssw0rd"}}); },
       [&](const RecordedFrame& fr) {
         return has(fr, "você encerrou o atendimento") && !has(fr, "o suporte encerrou o atendimento");
       }},
      {"one more session", [&] { f.status_tx.send(HostStatus{HostStatus::InSession{Clock::now(), false}}); },
       [&](const RecordedFrame& fr) { return has(fr, "Encerrar") && !has(fr, "você encerrou o atendimento"); }},
      // The relay went away under the session: nobody ended it.
      {"the link to the server lost", [&] {
         f.status_tx.send(HostStatus{HostStatus::Offline{"ligação perdida", seconds(5)}});
       },
       [&](const RecordedFrame& fr) {
         return has(fr, "o atendimento caiu com a ligação ao servidor") && !has(fr, "o suporte encerrou o atendimento");
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
}

// pkexec may wait on its prompt for as long as the user leaves it open: the relaunch runs off
// the window's thread, and its refusal comes back as the notice.
TEST_F(ClientWindowPanels, ReopeningAsAdministratorRunsOffTheWindowThread) {
  ClientFixture f;
  auto app = f.make(nullptr);
  render::UiRect button;
  std::vector<Stage> stages = {
      {"shown", {}, [&](const RecordedFrame& fr) {
         const RecordedItem* item = find(fr, "Reabrir como administrador");
         if (item) button = item->rect;
         return item != nullptr;
       }},
      {"pressed", [&] {
         const std::string id = client_window();
         xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " +
                 std::to_string(int(button.x + button.width / 2)) + " " + std::to_string(int(button.y + button.height / 2)) +
                 " mousedown 1");
       },
       [](const RecordedFrame&) { return true; }},
      {"refused", [&] { xdotool("mouseup 1"); },
       [&](const RecordedFrame& fr) {
         return has(fr, "não foi possível reabrir como administrador: " +
                            vantoria_core::core_error_display(vantoria_core::CoreError::input("recusado")),
                    ui::kRed);
       }},
  };
  const auto failed = run_stages(std::move(app), stages);
  EXPECT_TRUE(failed.empty()) << failed.front();
  ASSERT_EQ(f.relaunches.size(), 1u);
  EXPECT_EQ(f.relaunches[0], (std::vector<std::string>{"host", "--fake-screen"}));
  EXPECT_NE(f.relaunch_thread, std::this_thread::get_id());
}

}  // namespace
