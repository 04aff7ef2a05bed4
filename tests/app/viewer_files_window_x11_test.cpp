// The support window with the file manager, from a scripted session (Xvfb, OpenGL): the
// "Arquivos" button lists both roots, files dropped on the window go to the client, and the
// lists keep their last rows, footers and newest transfer in view at any window size.
// xdotool cannot drop files, so the drop is the event the window system's drop callback makes.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "app/files/local_files.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "app/viewer/viewer_seams.h"
#include "app/viewer/viewer_window.h"
#include "core/sync_runtime.h"
#include "core/crypto/primitives.h"
#include "core/transfer/dispatcher.h"
#include "core/transfer/table.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::viewer {
namespace {

using namespace std::chrono_literals;
using render::GuiContext;
using technician::ConnectParams;
using technician::SessionCommand;
using vantoria_core::AppResult;
namespace transfer = vantoria_core::transfer;
namespace fs = std::filesystem;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};
const render::Attempt kSoftwareVulkan{render::RenderBackend::GpuEngine, true};

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Moves the pointer over the middle of `item`, in `gui`'s window.
void point_at(GuiContext& gui, const render::RecordedItem& item) {
  const std::string id = std::to_string(glfwGetX11Window(gui.window()));
  xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(item.rect.x + item.rect.width / 2)) + " " +
          std::to_string(static_cast<int>(item.rect.y + item.rect.height / 2)));
}

// The last frame's window (a panel or a child area) whose name holds every one of `pieces`.
const ImGuiWindow* drawn_window(std::initializer_list<std::string_view> pieces) {
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    const std::string_view name = window->Name;
    if (window->WasActive &&
        std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) { return name.find(piece) != name.npos; })) {
      return window;
    }
  }
  return nullptr;
}

render::UiRect rect_of(const ImRect& rect) { return render::UiRect{rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()}; }

// The part of that window on screen, clipped by the windows around it.
std::optional<render::UiRect> on_screen(std::initializer_list<std::string_view> pieces) {
  const ImGuiWindow* window = drawn_window(pieces);
  if (window == nullptr) return std::nullopt;
  return rect_of(window->OuterRectClipped);
}

// Where that window shows its content: without its scroll bar, clipped by the windows around it.
std::optional<render::UiRect> inner_on_screen(std::initializer_list<std::string_view> pieces) {
  const ImGuiWindow* window = drawn_window(pieces);
  if (window == nullptr) return std::nullopt;
  return rect_of(window->InnerClipRect);
}

bool inside(const render::UiRect& item, const render::UiRect& area) {
  return item.x >= area.x && item.y >= area.y && item.x + item.width <= area.x + area.width &&
         item.y + item.height <= area.y + area.height;
}

// A text the user reads in `area`: its whole height there and its start (a long line may be cut
// at the right edge).
bool readable_in(const render::UiRect& text, const render::UiRect& area) {
  return inside(render::UiRect{text.x, text.y, 1, text.height}, area);
}

std::string text_of(const render::UiRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
         std::to_string(rect.height);
}

// A folder of `count` two-byte files, f00.txt, f01.txt, ...
void fill_folder(const fs::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder / ((i < 10 ? "f0" : "f") + std::to_string(i) + ".txt")) << "ab";
  }
}

struct Sessions {
  std::mutex lock;
  std::vector<SessionCommand> commands;
};

ConnectTask recording_sessions(std::shared_ptr<Sessions> sessions) {
  return [sessions](ConnectParams params) -> asio::awaitable<AppResult<void>> {
    technician::CommandReceiver commands = std::move(params.commands);
    for (;;) {
      std::optional<SessionCommand> command = co_await commands.recv();
      if (!command) break;
      std::lock_guard<std::mutex> guard(sessions->lock);
      sessions->commands.push_back(std::move(*command));
    }
    co_return AppResult<void>{};
  };
}

class FilesInTheWindow : public ::testing::Test {
 protected:
  sync_test::Runtime runtime{2};
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  technician::ViewerSharedHandle shared = technician::make_viewer_shared();
  vantoria_core::sync::Channel<vantoria_core::wire::Message> file_queue =
      vantoria_core::sync::make_channel<vantoria_core::wire::Message>(8);
  std::unique_ptr<ViewerApp> app;

  void SetUp() override {
    app = std::make_unique<ViewerApp>(runtime.io.get_executor(),
                                      config::ConnectConfig{"127.0.0.1:7000", config::ServerKey{}, true}, shared);
    app->connect_task = recording_sessions(sessions);
  }
  // The session's table, as the session loop hands it over once it runs.
  transfer::TransfersHandle session_table() {
    transfer::TransfersHandle table = transfer::file_transfers_with_new_rows(file_queue.tx, {});
    technician::set_viewer_transfers(*shared, table);
    return table;
  }
  static void add_row(const transfer::TransfersHandle& table, transfer::TransferRow row) {
    std::lock_guard<std::mutex> guard(table->rows->lock);
    table->rows->rows.push_back(std::move(row));
  }
  // "Arquivos" opened on `folder` in the local pane.
  void open_files_on(const fs::path& folder) {
    app->files_open = true;
    seams::files_opened(*app);
    viewer_files::open_local_dir(app->files, folder.string());
  }
  void TearDown() override { app.reset(); }
  // A new window with a new scripted session, for the next case of a table.
  void restart() {
    app.reset();
    sessions = std::make_shared<Sessions>();
    shared = technician::make_viewer_shared();
    SetUp();
  }
  viewer_files::FilesSession link() {
    return viewer_files::FilesSession{shared.get(), app->command_sender ? &*app->command_sender : nullptr};
  }

  void run(const render::testing::TestStep& step, const render::Attempt& engine = kOpenGl) {
    render::WindowSettings settings;
    settings.title = "Kelvano — Suporte";
    settings.inner_width = 1280;
    settings.inner_height = 800;
    render::testing::run_test_steps(engine, settings, 200, step,
                                    [&](GuiContext& gui, render::Frame& frame) { viewer_window_update(*app, gui, frame); });
  }

  std::vector<SessionCommand> commands(size_t at_least) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> guard(sessions->lock);
        if (sessions->commands.size() >= at_least) return sessions->commands;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> guard(sessions->lock);
    return sessions->commands;
  }
};

TEST_F(FilesInTheWindow, DroppedFilesGoToTheClientWhileTheSessionRuns) {
  vantoria_test::TempDir scratch("soltos");
  std::ofstream(scratch / "a.txt") << "a";
  fs::create_directories(scratch / "pasta");
  fs::create_symlink(scratch / "a.txt", scratch / "elo");
  const std::vector<std::string> dropped = {(scratch / "pasta").string(), (scratch / "a.txt").string(),
                                            (scratch / "elo").string(), (scratch / "sumiu").string()};
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    switch (n) {
      case 0:
        session_table();
        return true;
      case 1:
        EXPECT_FALSE(app->files_open);
        gui.mutable_events().push_back(render::FileDropEvent{dropped, 300, 300});
        return true;
      case 2:
        return true;
      default:
        // The file manager opens for the transfer; its transfers panel and client pane show.
        EXPECT_TRUE(app->files_open);
        EXPECT_TRUE(seen.find("Computador do cliente"));
        EXPECT_TRUE(seen.find("Arquivos (fechar)"));
        return false;
    }
  });
  const std::vector<SessionCommand> sent = commands(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<technician::ListDir>(sent[0]).path, std::nullopt);  // the client's roots
  const auto& send = std::get<technician::SendFile>(sent[1]);  // only the regular file
  EXPECT_EQ(send.local_file, scratch / "a.txt");
  EXPECT_EQ(send.remote_dir, std::nullopt);
  EXPECT_EQ(send.id, 1u);
}

TEST_F(FilesInTheWindow, FilesDroppedAfterTheSessionEndedSaySo) {
  app->connect_task = [](ConnectParams) -> asio::awaitable<AppResult<void>> { co_return AppResult<void>{}; };
  vantoria_test::TempDir scratch("soltos");
  std::ofstream(scratch / "a.txt") << "a";
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  int dropped_at = -1;
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    if (dropped_at < 0) {
      if (!seen.find("o cliente encerrou a sessão")) {
        EXPECT_LT(n, 150) << "the session never ended";
        return n < 150;
      }
      gui.mutable_events().push_back(render::FileDropEvent{{(scratch / "a.txt").string()}, 300, 300});
      dropped_at = n;
      return true;
    }
    if (n < dropped_at + 3) return true;
    EXPECT_TRUE(app->files_open);
    size_t said = 0;
    for (const render::RecordedItem& item : seen.last_frame()) {
      said += item.text == "sem sessão ativa" && item.color == render::ui::kRed;
    }
    EXPECT_EQ(said, 2u) << seen.frame_text();  // the client's pane and the status line
    return false;
  });
}

TEST_F(FilesInTheWindow, ArquivosListsBothRootsOnce) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  int opened_at = -1;
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    if (n == 0) return true;
    if (opened_at < 0) {
      // What the "Arquivos" button does.
      app->files_open = true;
      seams::files_opened(*app);
      opened_at = n;
      return true;
    }
    if (n < opened_at + 2) return true;
    EXPECT_TRUE(seen.find("Seu computador"));
    EXPECT_TRUE(seen.find("/"));  // the local roots, read at once
    // Opening it again with the local pane filled asks for nothing more.
    app->files_open = false;
    app->files_open = true;
    seams::files_opened(*app);
    return false;
  });
  const std::vector<SessionCommand> sent = commands(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<technician::ListDir>(sent[0]).req, 1u);
}

TEST_F(FilesInTheWindow, ALongFolderScrolledToItsEndShowsItsLastEntryAndFooter) {
  vantoria_test::TempDir folder("longa");
  fill_folder(folder.path(), 40);
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    if (n == 0) open_files_on(folder.path());
    if (n < 3) return true;
    if (n == 3) {
      const render::RecordedItem* first = seen.find("f00.txt");
      EXPECT_TRUE(first) << seen.frame_text();
      if (!first) return false;
      point_at(gui, *first);
      xdotool("click --repeat 60 --delay 5 5");  // the wheel, down to the list's end
      return true;
    }
    if (n == 8) {
      // A click on the last row selects it: only a row the user can see takes the click.
      const render::RecordedItem* last = seen.find("f39.txt");
      EXPECT_TRUE(last) << seen.frame_text();
      if (!last) return false;
      point_at(gui, *last);
      xdotool("mousedown 1");
    }
    if (n == 10) xdotool("mouseup 1");
    if (n < 14) return true;
    const std::optional<render::UiRect> pane = on_screen({"##painel_local"});
    const std::optional<render::UiRect> list = on_screen({"##painel_local", "##lista"});
    EXPECT_TRUE(pane && list);
    if (!pane || !list) return false;
    EXPECT_GE(list->height, 90) << text_of(*list);
    const render::RecordedItem* last = seen.find("f39.txt");
    EXPECT_TRUE(last && readable_in(last->rect, *list)) << text_of(*list) << "\n" << seen.frame_text();
    const render::RecordedItem* footer = seen.find("f39.txt — 2 B");
    EXPECT_TRUE(footer) << seen.frame_text();
    if (footer) {
      EXPECT_TRUE(readable_in(footer->rect, *pane)) << text_of(footer->rect) << " in " << text_of(*pane);
      EXPECT_GE(footer->rect.y, list->y + list->height);  // under the list
    }
    EXPECT_LE(pane->y + pane->height, 800);
    render::testing::save_screenshot("viewer_files_long_folder_end.png");
    return false;
  });
}

TEST_F(FilesInTheWindow, ASmallWindowKeepsThePanesListAndThePaneScrollsToIt) {
  vantoria_test::TempDir folder("pequena");
  fill_folder(folder.path(), 40);
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    if (n == 0) {
      const transfer::TransfersHandle table = session_table();
      add_row(table, {"grande.iso", transfer::TransferStatus::running(), 3072, 1536, 1, true});
      add_row(table, {"x.bin", transfer::TransferStatus::failed("sem espaço"), 10, 0, 2, true});
      open_files_on(folder.path());
    }
    // The window opens at its session size; the user makes it small.
    if (n == 1) app->window_requests.inner_size = std::make_pair(520.0f, 360.0f);
    if (n < 4) return true;
    if (n == 4) {
      const ImGuiWindow* list = drawn_window({"##painel_local", "##lista"});
      EXPECT_TRUE(list && list->Size.y >= 90) << (list ? list->Size.y : 0);
      // The pane scrolls as a whole: the wheel over its title brings the list and its footer.
      const render::RecordedItem* title = seen.find("Seu computador");
      EXPECT_TRUE(title) << seen.frame_text();
      if (!title) return false;
      point_at(gui, *title);
      xdotool("click --repeat 20 --delay 5 5");
      return true;
    }
    if (n < 9) return true;
    const std::optional<render::UiRect> pane = on_screen({"##painel_local"});
    const std::optional<render::UiRect> list = on_screen({"##painel_local", "##lista"});
    EXPECT_TRUE(pane && list);
    if (!pane || !list) return false;
    EXPECT_LE(pane->y + pane->height, 360);
    EXPECT_GE(list->height, 90) << text_of(*list);
    EXPECT_TRUE(inside(*list, *pane)) << text_of(*list) << " in " << text_of(*pane);
    const render::RecordedItem* footer = seen.find("arraste para copiar (Ctrl move) · botão direito: mais opções");
    EXPECT_TRUE(footer && readable_in(footer->rect, *pane)) << text_of(*pane) << "\n" << seen.frame_text();
    // The transfers panel stays on screen under the panes.
    const render::RecordedItem* failed = seen.find("falhou: sem espaço");
    const std::optional<render::UiRect> rows = on_screen({"##transferencias"});
    EXPECT_TRUE(failed && rows && readable_in(failed->rect, *rows)) << seen.frame_text();
    render::testing::save_screenshot("viewer_files_small_window.png");
    return false;
  });
}

// In a narrow window each pane's toolbar keeps its buttons whole and apart, inside the pane, the
// path field shows the folder's whole path or, when that is too long, its end, and a transfer
// with a long name keeps its "Cancelar" in view.
TEST_F(FilesInTheWindow, NarrowWindowsKeepTheToolbarAndThePathsReadable) {
  for (const int width : {640, 900}) {
    SCOPED_TRACE(width);
    restart();
    vantoria_test::TempDir folder("estreita");
    fill_folder(folder.path(), 3);
    const std::string remote_folder = "/home/cliente/Documentos/Projetos de 2026/Relatórios trimestrais/Março";
    begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
    run([&](GuiContext&, int n, const render::TextRecorder& seen) {
      if (n == 0) {
        add_row(session_table(), {"relatório anual de 2026 (versão final).pdf", transfer::TransferStatus::running(),
                                  3 << 20, 1 << 20, 9, true});
        open_files_on(folder.path());
        viewer_files::request_listing(app->files, link(), remote_folder);
        vantoria_core::wire::DirListing listing{remote_folder, "/home/cliente/Documentos/Projetos de 2026", {}};
        listing.entries.push_back(vantoria_core::wire::FileEntry{"a.txt", false, 1, 0});
        technician::push_dir_listing(*shared, *app->files.awaited_listing, std::move(listing), std::nullopt);
      }
      if (n == 1) {
        app->window_requests.inner_size = std::make_pair(static_cast<float>(width), 600.0f);
        xdotool("mousemove 1279 799");  // no tooltip over the screenshot
      }
      if (n < 5) return true;
      for (const auto& [pane_name, path] : {std::pair<const char*, std::string>{"##painel_local", folder.path().string()},
                                            std::pair<const char*, std::string>{"##painel_cliente", remote_folder}}) {
        SCOPED_TRACE(pane_name);
        const std::optional<render::UiRect> pane = on_screen({pane_name});
        EXPECT_TRUE(pane);
        if (!pane) return false;
        std::vector<render::RecordedItem> bar;
        for (const render::RecordedItem& item : seen.last_frame()) {
          const bool in_pane = item.rect.x >= pane->x && item.rect.x < pane->x + pane->width;
          const bool tool = item.kind == render::RecordedKind::Button &&
                            (item.text == "Acima" || item.text == "Atualizar" || item.text == "Este computador" ||
                             item.text == "Nova pasta" || item.text == "Ir");
          const bool field = item.kind == render::RecordedKind::Input && item.text == path;
          if (in_pane && (tool || field)) bar.push_back(item);
        }
        EXPECT_EQ(bar.size(), 6u) << seen.frame_text();
        EXPECT_EQ(render::testing::overlapping(bar), std::vector<std::string>{});
        for (size_t i = 0; i < bar.size(); ++i) {
          EXPECT_TRUE(inside(bar[i].rect, *pane)) << bar[i].text << " " << text_of(bar[i].rect) << " in " << text_of(*pane);
          if (bar[i].kind != render::RecordedKind::Input) continue;
          const float room = bar[i].rect.width - ImGui::GetStyle().FramePadding.x * 2;
          if (render::ui::text_width(path, render::FontSpec{}) <= room) continue;
          const std::string end = "/" + fs::path(path).filename().string();
          const auto shows_end = [&](const render::RecordedItem& item) {
            return item.text.starts_with("…") && item.text.ends_with(end) && inside(item.rect, bar[i].rect);
          };
          EXPECT_TRUE(std::any_of(seen.last_frame().begin(), seen.last_frame().end(), shows_end)) << seen.frame_text();
        }
      }
      // A long name in the transfers panel leaves its row's "Cancelar" in view.
      const render::RecordedItem* cancel = seen.find("Cancelar");
      const render::RecordedItem* name = seen.find_containing("relatório anual");
      EXPECT_TRUE(cancel && name) << seen.frame_text();
      if (cancel) {
        EXPECT_LE(cancel->rect.x + cancel->rect.width, static_cast<float>(width)) << text_of(cancel->rect);
      }
      render::testing::save_screenshot("viewer_files_" + std::to_string(width) + "_wide.png");
      return false;
    });
  }
}

// In a small window each pane's filter row moves "Limpar" and the count of entries under the
// field when they would not fit beside it: they stay whole inside the pane, clear of its scroll
// bar. The local pane has a filter (so "Limpar" shows), the client's none.
TEST_F(FilesInTheWindow, SmallWindowsKeepTheFilterRowInsideEachPane) {
  for (const auto& [engine, engine_name] : {std::pair{kOpenGl, "opengl"}, std::pair{kSoftwareVulkan, "vulkan"}}) {
    for (const auto& [width, height] : {std::pair{500, 300}, std::pair{640, 400}}) {
      const std::string shot = "viewer_files_filter_" + std::string(engine_name) + "_" + std::to_string(width) + "x" +
                               std::to_string(height) + ".png";
      SCOPED_TRACE(shot);
      restart();
      vantoria_test::TempDir folder("filtro");
      fill_folder(folder.path(), 12);
      begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
      int filtered_at = -1;
      int scrolled_at = -1;
      run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
        viewer_files::FilePane& local = app->files.manager.local_pane;
        if (filtered_at < 0 && !local.loading && !local.entries.empty()) {
          local.filter = "f0";  // typed once the folder is listed, which clears the filter
          filtered_at = n;
        }
        if (n == 0) {
          open_files_on(folder.path());
          viewer_files::request_listing(app->files, link(), "/home/cliente");
          vantoria_core::wire::DirListing listing{"/home/cliente", "/home", {}};
          for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            listing.entries.push_back(vantoria_core::wire::FileEntry{name, false, 1, 0});
          }
          technician::push_dir_listing(*shared, *app->files.awaited_listing, std::move(listing), std::nullopt);
        }
        if (n == 1) {
          app->window_requests.inner_size = std::make_pair(static_cast<float>(width), static_cast<float>(height));
          xdotool("mousemove 1279 799");  // no tooltip over the screenshot
        }
        if (n < 6 || filtered_at < 0 || n < filtered_at + 3) return true;
        // Each pane scrolled a little, as a user would to reach the filter row in a low window; one
        // pane a frame, so that each wheel step lands where the pointer is.
        if (scrolled_at < 0) scrolled_at = n;
        if (n < scrolled_at + 2) {
          const render::RecordedItem* title = seen.find(n == scrolled_at ? "Seu computador" : "Computador do cliente");
          EXPECT_TRUE(title) << seen.frame_text();
          if (!title) return false;
          point_at(gui, *title);
          xdotool("click 5");
          return true;
        }
        if (n == scrolled_at + 2) xdotool("mousemove 1279 799");
        if (n < scrolled_at + 6) return true;
        for (const auto& [pane_name, expected] : {std::pair<const char*, std::vector<std::string>>{
                                                      "##painel_local", {"Limpar", "10 de 12 itens"}},
                                                  std::pair<const char*, std::vector<std::string>>{
                                                      "##painel_cliente", {"5 itens"}}}) {
          SCOPED_TRACE(pane_name);
          const std::optional<render::UiRect> pane = inner_on_screen({pane_name});
          EXPECT_TRUE(pane);
          if (!pane) return false;
          for (const std::string& text : expected) {
            const render::RecordedItem* found = nullptr;
            for (const render::RecordedItem& item : seen.last_frame()) {
              if (item.text == text && item.rect.x >= pane->x && item.rect.x < pane->x + pane->width) found = &item;
            }
            EXPECT_TRUE(found) << text << "\n" << seen.frame_text();
            if (!found) continue;
            EXPECT_LE(found->rect.x + found->rect.width, pane->x + pane->width)
                << text << " " << text_of(found->rect) << " past " << text_of(*pane);
          }
        }
        render::testing::save_screenshot(shot);
        return false;
      }, engine);
    }
  }
}

// A file from the client whose name is taken here is saved under a free name: its transfer row
// names the file so and says "recebido", and the local pane lists both files.
TEST_F(FilesInTheWindow, AnArrivalSavedUnderAFreeNameShowsThatName) {
  namespace wire = vantoria_core::wire;
  vantoria_test::TempDir folder("chegada");
  std::ofstream(folder / "Ação.txt") << "daqui";
  const std::string text = "do cliente";
  const vantoria_core::Bytes data(text.begin(), text.end());
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  transfer::TransfersHandle table;
  uint32_t id = 0;
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    if (n == 0) {
      table = session_table();
      open_files_on(folder.path());
      xdotool("mousemove 1279 799");  // no tooltip over the screenshot
      return true;
    }
    if (n == 1) {
      const viewer_files::SentTransfer got =
          viewer_files::copy_from_client(app->files, link(), "/c/Ação.txt", folder.path().string());
      EXPECT_TRUE(got.sent);
      id = got.id;
      // What the session loop does with the request, and the client's answer.
      transfer::register_download(*table, id, folder.path().string(), "/c/Ação.txt");
      for (wire::Message message : {wire::Message{wire::FileStart{id, "Ação.txt", data.size(), std::nullopt}},
                                    wire::Message{wire::FileChunk{id, data}},
                                    wire::Message{wire::FileEnd{id, vantoria_core::crypto::sha256(data)}}}) {
        runtime.block_on(transfer::handle_file_message(table, std::move(message), false));
      }
      return true;
    }
    if (n == 2) {
      // Bounded: the receiver runs on the blocking pool.
      const auto finished = [&] {
        const std::vector<transfer::TransferRow> now = transfer::snapshot_rows(*table->rows);
        return !now.empty() && now[0].status.state != transfer::TransferState::Running;
      };
      for (int i = 0; i < 3000 && !finished(); ++i) std::this_thread::sleep_for(10ms);
      return true;
    }
    if (n < 6) return true;
    const render::RecordedItem* saved = seen.find("Ação (2).txt");
    const render::RecordedItem* received = seen.find("recebido (10 B)");
    const std::optional<render::UiRect> rows = on_screen({"##transferencias"});
    EXPECT_TRUE(saved && received && rows) << seen.frame_text();
    if (!saved || !received || !rows) return false;
    EXPECT_TRUE(readable_in(saved->rect, *rows) && readable_in(received->rect, *rows)) << seen.frame_text();
    EXPECT_EQ(saved->rect.y, received->rect.y);
    EXPECT_EQ(received->color, render::ui::kGreen);
    // The local pane, listed again once the file was kept, shows both files.
    const std::optional<render::UiRect> pane = on_screen({"##painel_local", "##lista"});
    size_t listed = 0;
    for (const render::RecordedItem& item : seen.last_frame()) {
      listed += pane && (item.text == "Ação.txt" || item.text == "Ação (2).txt") && readable_in(item.rect, *pane);
    }
    EXPECT_EQ(listed, 2u) << seen.frame_text();
    render::testing::save_screenshot("viewer_files_renamed_arrival.png");
    return false;
  });
  EXPECT_EQ(vantoria_test::read_text(folder / "Ação (2).txt"), text);
  EXPECT_EQ(vantoria_test::read_text(folder / "Ação.txt"), "daqui");
}

TEST_F(FilesInTheWindow, TheTransfersPanelFollowsItsNewestRowUnlessScrolledUp) {
  vantoria_test::TempDir folder("transferencias");
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  transfer::TransfersHandle table;
  uint32_t added = 0;
  const auto add = [&](transfer::TransferStatus status) {
    ++added;
    add_row(table, {"arquivo" + std::to_string(added) + ".bin", std::move(status), 10, 0, added, true});
  };
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    if (n == 0) {
      table = session_table();
      open_files_on(folder.path());
    }
    // One row a frame, far more than the panel holds; the twelfth fails.
    if (n < 11) add(transfer::TransferStatus::done());
    if (n == 11) add(transfer::TransferStatus::failed("disco cheio"));
    if (n == 16) add(transfer::TransferStatus::done());
    if (n < 14 || (n > 14 && n < 19)) return true;
    const std::optional<render::UiRect> rows = on_screen({"##transferencias"});
    EXPECT_TRUE(rows);
    if (!rows) return false;
    if (n == 14) {
      const render::RecordedItem* newest = seen.find("falhou: disco cheio");
      EXPECT_TRUE(newest && newest->color == render::ui::kRed);
      if (!newest) return false;
      EXPECT_TRUE(readable_in(newest->rect, *rows)) << text_of(newest->rect) << " in " << text_of(*rows);
      render::testing::save_screenshot("viewer_files_newest_transfer.png");
      // The user scrolls up to read: the next row leaves the view where it is.
      point_at(gui, *newest);
      xdotool("click --repeat 30 --delay 5 4");
      return true;
    }
    const render::RecordedItem* first = seen.find("arquivo1.bin");
    EXPECT_TRUE(first && readable_in(first->rect, *rows)) << seen.frame_text();
    const render::RecordedItem* newest = seen.find("arquivo13.bin");
    EXPECT_TRUE(newest && !readable_in(newest->rect, *rows));
    return false;
  });
}

// The client's folder /c with one-byte files of these names.
vantoria_core::wire::DirListing client_folder(std::initializer_list<const char*> names) {
  vantoria_core::wire::DirListing listing{"/c", "/", {}};
  for (const char* name : names) listing.entries.push_back(vantoria_core::wire::FileEntry{name, false, 1, 0});
  return listing;
}

// An entry's menu opened on c.txt (a.txt, c.txt, d.txt), then the pane is listed again. With
// b.txt before it, c.txt is in another row: the menu, drawn where it opened, would sit over the
// row now there, so it closes and nothing is acted on. Without c.txt it closes too, and it does
// not come back with the entry. With e.txt after it, c.txt keeps its row and so does the menu:
// "Excluir (Lixeira)" sends c.txt to the Trash.
TEST_F(FilesInTheWindow, AnEntrysMenuClosesWhenARelistMovesItsEntry) {
  enum class Relist { ListingReply, AfterClientOperation, AfterTransfer };
  enum class Change { BBeforeIt, CGone, EAfterIt };
  struct Case {
    const char* name;
    Relist relist;
    Change change;
  } cases[] = {
      {"a listing reply", Relist::ListingReply, Change::BBeforeIt},
      {"the listing after an operation on the client", Relist::AfterClientOperation, Change::BBeforeIt},
      {"the local listing after a transfer", Relist::AfterTransfer, Change::BBeforeIt},
      {"a listing reply without c.txt", Relist::ListingReply, Change::CGone},
      {"a local listing without c.txt", Relist::AfterTransfer, Change::CGone},
      {"a listing reply that keeps c.txt's row", Relist::ListingReply, Change::EAfterIt},
      {"a local listing that keeps c.txt's row", Relist::AfterTransfer, Change::EAfterIt},
  };
  vantoria_test::TempDir data_home("lixeira");
  ASSERT_EQ(setenv("XDG_DATA_HOME", data_home.path().c_str(), 1), 0);
  files::install_recycle_bin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    const bool remote = c.relist != Relist::AfterTransfer;
    const bool stays = c.change == Change::EAfterIt;
    const char* arrival = c.change == Change::EAfterIt ? "e.txt" : "b.txt";
    vantoria_test::TempDir folder("menu");
    for (const char* name : {"a.txt", "c.txt", "d.txt"}) std::ofstream(folder / name) << "x";
    begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
    transfer::TransfersHandle table;
    bool answered = false;
    // The client's answer to the pane's newest listing request.
    const auto answer = [&](vantoria_core::wire::DirListing listing) {
      technician::push_dir_listing(*shared, *app->files.awaited_listing, std::move(listing), std::nullopt);
    };
    const auto relisted_folder = [&] {
      switch (c.change) {
        case Change::BBeforeIt:
          return client_folder({"a.txt", "b.txt", "c.txt", "d.txt"});
        case Change::CGone:
          return client_folder({"a.txt", "b.txt", "d.txt"});
        case Change::EAfterIt:
          break;
      }
      return client_folder({"a.txt", "c.txt", "d.txt", "e.txt"});
    };
    const auto relisted = [&](size_t count) {
      const viewer_files::FilePane& pane = remote ? app->files.manager.remote_pane : app->files.manager.local_pane;
      return pane.entries.size() == count && !pane.loading;
    };
    const size_t relisted_count = c.change == Change::CGone ? 3 : 4;
    int phase = 0;
    int at = 0;
    run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
      if (n == 0) {
        table = session_table();
        app->files_open = true;
        if (remote) {
          viewer_files::request_listing(app->files, link(), "/c");
          answer(client_folder({"a.txt", "c.txt", "d.txt"}));
        } else {
          viewer_files::open_local_dir(app->files, folder.path().string());
        }
        return true;
      }
      switch (phase) {
        case 0:  // the menu opened on c.txt
          if (const render::RecordedItem* entry = seen.find("c.txt")) {
            point_at(gui, *entry);
            xdotool("mousedown 3");
            phase = 1;
            at = n;
          }
          return true;
        case 1:
          if (n == at + 2) xdotool("mouseup 3");
          if (n > at + 2 && seen.find("Excluir (Lixeira)")) {
            // The pane is listed again while the menu is open.
            if (c.relist == Relist::ListingReply) {
              viewer_files::request_listing(app->files, link(), "/c");
              answer(relisted_folder());
            } else if (c.relist == Relist::AfterClientOperation) {
              technician::push_file_op_result(*shared, 50, std::nullopt);
            } else {
              const viewer_files::SentTransfer got = viewer_files::copy_from_client(
                  app->files, link(), std::string("/c/") + arrival, folder.path().string());
              EXPECT_TRUE(got.sent);
              std::ofstream(folder / arrival) << "x";
              if (c.change == Change::CGone) fs::remove(folder / "c.txt");
              add_row(table, {arrival, transfer::TransferStatus::done(), 1, 1, got.id, false});
            }
            phase = 2;
          }
          return true;
        case 2:
          // The listing the window asked for after the operation.
          if (c.relist == Relist::AfterClientOperation && !answered && app->files.awaited_listing) {
            answer(relisted_folder());
            answered = true;
          }
          if (relisted(relisted_count)) {
            phase = 3;
            at = n;
          }
          return true;
        case 3:
          if (n < at + 2) return true;
          if (!stays) {
            EXPECT_FALSE(seen.find("Excluir (Lixeira)")) << seen.frame_text();
            if (c.change == Change::BBeforeIt && c.relist == Relist::AfterTransfer) {
              render::testing::save_screenshot("viewer_files_menu_after_relist.png");
            }
            // Listed once more with c.txt in place: the menu stays closed.
            if (remote) {
              viewer_files::request_listing(app->files, link(), "/c");
              answer(client_folder({"a.txt", "b.txt", "c.txt", "d.txt"}));
            } else {
              std::ofstream(folder / "c.txt") << "x";
              viewer_files::open_local_dir(app->files, folder.path().string());
            }
            phase = 5;
            return true;
          }
          if (const render::RecordedItem* trash = seen.find("Excluir (Lixeira)")) {
            point_at(gui, *trash);
            xdotool("mousedown 1");
            phase = 4;
            at = n;
            return true;
          }
          ADD_FAILURE() << "the menu closed: " << seen.frame_text();
          return false;
        case 4:
          if (n == at + 2) xdotool("mouseup 1");
          return n < at + 5;
        default:
          if (!relisted(4)) return true;
          EXPECT_FALSE(seen.find("Excluir (Lixeira)")) << seen.frame_text();
          return false;
      }
    });
    // Every listing request, the transfer's request and the one delete, when one is expected.
    const size_t expected = (app->files.listing_counter - 1) + (remote ? 0 : 1) + (remote && stays ? 1 : 0);
    std::vector<vantoria_core::wire::FileOp> operations;
    for (const SessionCommand& command : commands(expected)) {
      if (const auto* run = std::get_if<technician::RunFileOp>(&command)) operations.push_back(run->op);
    }
    if (remote && stays) {
      ASSERT_EQ(operations.size(), 1u);
      EXPECT_EQ(std::get<vantoria_core::wire::Delete>(operations[0]),
                (vantoria_core::wire::Delete{"/c/c.txt", vantoria_core::wire::DeleteMode::Recycle}));
    } else {
      EXPECT_TRUE(operations.empty());
    }
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
    if (!remote) {
      EXPECT_TRUE(fs::exists(folder / arrival));
      EXPECT_EQ(fs::exists(folder / "c.txt"), !stays);
      EXPECT_EQ(fs::exists(data_home / "Trash/files/c.txt"), stays);
      fs::remove(data_home / "Trash/files/c.txt");
    }
  }
}

}  // namespace
}  // namespace vantoria_app::viewer
