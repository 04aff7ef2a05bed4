// The file manager's widgets drawn for real (Xvfb, OpenGL), read through the text recorder: the
// empty states, the transfers panel, the delete confirmation, and a row's rename, menu and
// double click driven by events.

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/render/ui.h"
#include "app/render_testing.h"
#include "app/viewer_files/file_widgets.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::viewer_files {
namespace {

using render::GuiContext;
using render::RecordedItem;
using render::TextRecorder;
namespace transfer = vantoria_core::transfer;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Draws `draw` in a full-window panel each frame; `step` runs before each frame with the last
// finished frame's record and returns false when the test is over.
void run(const std::function<void(GuiContext&)>& draw, const render::testing::TestStep& step) {
  render::WindowSettings settings;
  settings.title = "arquivos";
  settings.inner_width = 1280;
  settings.inner_height = 800;
  render::testing::run_test_steps(kOpenGl, settings, 120, step, [&](GuiContext& gui, render::Frame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##arquivos", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw(gui);
    ImGui::End();
  });
}

wire::FileEntry file(std::string name, uint64_t size) { return wire::FileEntry{std::move(name), false, size, 0}; }

// Moves the pointer to (x, y) in `gui`'s window.
void move_to(GuiContext& gui, float x, float y) {
  const std::string id = std::to_string(glfwGetX11Window(gui.window()));
  xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
}
void point_at(GuiContext& gui, const RecordedItem& item) {
  move_to(gui, item.rect.x + item.rect.width / 2, item.rect.y + item.rect.height / 2);
}
void focus_window(GuiContext& gui) { xdotool("windowfocus --sync " + std::to_string(glfwGetX11Window(gui.window()))); }


// `folder` with the files f00.txt, f01.txt, ... (from `first` to `count` - 1).
wire::DirListing numbered_files(const std::string& folder, int count, int first = 0) {
  wire::DirListing listing{folder, "/", {}};
  for (int i = first; i < count; ++i) listing.entries.push_back(file((i < 10 ? "f0" : "f") + std::to_string(i) + ".txt", 2));
  return listing;
}

const RecordedItem* field_with(const TextRecorder& seen, const std::string& text) {
  for (const RecordedItem& item : seen.last_frame()) {
    if (item.kind == render::RecordedKind::Input && item.text == text) return &item;
  }
  return nullptr;
}

void append(FileActions& to, FileActions from) { to.insert(to.end(), from.begin(), from.end()); }

TEST(FileManagerWindow, EmptyStatesAndErrors) {
  FileManagerState state;
  set_pane_listing(state.local_pane, wire::DirListing{"/vazia", "/", {}});
  set_pane_listing(state.remote_pane, wire::DirListing{"/c", "/", {file("a.txt", 1)}});
  state.remote_pane.filter = "zzz";
  state.file_status = FileStatus{false, "excluindo /vazia/a\nb: Permissão negada"};
  FileActions actions;
  run([&](GuiContext& gui) { actions = file_manager(state, true, gui.events()); },
      [&](GuiContext&, int n, const TextRecorder& seen) {
        if (n < 2) return true;
        // A name with a newline in the status line stays on its one line.
        const RecordedItem* status = seen.find("excluindo /vazia/a\\nb: Permissão negada");
        EXPECT_TRUE(status && status->color == render::ui::kRed) << seen.frame_text();
        EXPECT_TRUE(seen.find("nada com esse nome"));
        EXPECT_TRUE(seen.find("0 de 1 itens"));
        EXPECT_TRUE(seen.find("0 itens"));
        const RecordedItem* title = seen.find("Seu computador");
        EXPECT_TRUE(title && title->color == render::ui::kTitleBlue);
        EXPECT_TRUE(seen.find("Computador do cliente"));
        EXPECT_TRUE(seen.find("Nome (A-Z)"));
        EXPECT_TRUE(seen.find("arraste para copiar (Ctrl move) · botão direito: mais opções"));
        if (n == 2) {
          const RecordedItem* empty = seen.find("pasta vazia");
          EXPECT_TRUE(empty && empty->color == render::ui::kGrey && empty->font.size == 11) << seen.frame_text();
          set_pane_error(state.local_pane, "/vazia: Permissão negada");
          return true;
        }
        // A pane with an error shows the error, not the empty text.
        EXPECT_FALSE(seen.find("pasta vazia"));
        const RecordedItem* error = seen.find("/vazia: Permissão negada");
        EXPECT_TRUE(error && error->color == render::ui::kRed);
        return false;
      });
}

TEST(FileManagerWindow, TransfersPanelRowsAndBars) {
  std::vector<transfer::TransferRow> rows(7);
  rows[0] = {"grande.iso", transfer::TransferStatus::running(), 3072, 1536, 1, true};
  rows[1] = {"vazio.txt", transfer::TransferStatus::running(), 0, 0, 2, false};
  rows[2] = {"filme.mkv", transfer::TransferStatus::done(), 5368709120, 5368709120, 3, false};
  rows[3] = {"x.bin", transfer::TransferStatus::failed("transferências demais ao mesmo tempo"), 10, 0, 4, true};
  rows[4] = {"y.bin", transfer::TransferStatus::cancelled(), 10, 3, 5, true};
  // A sent file, and an arrival saved under a free name that holds a newline.
  rows[5] = {"relatório.pdf", transfer::TransferStatus::done(), 1024, 1024, 6, true};
  rows[6] = {"Ação\n(2).txt", transfer::TransferStatus::done(), 2048, 2048, 7, false};
  FileActions actions;
  run([&](GuiContext&) { actions = transfers_panel(rows); },
      [&](GuiContext&, int n, const TextRecorder& seen) {
        if (n < 2) return true;
        const RecordedItem* head = seen.find("Transferências");
        EXPECT_TRUE(head && head->color == render::ui::kTitleBlue && head->font.style == render::FontStyle::Bold);
        EXPECT_TRUE(seen.find("Limpar concluídas"));
        const RecordedItem* half = seen.find("50%");
        EXPECT_TRUE(half && half->rect.width == 160);
        EXPECT_TRUE(seen.find("1.5 KB / 3.0 KB"));
        EXPECT_TRUE(seen.find("0%"));
        EXPECT_TRUE(seen.find("0 B / 0 B"));
        const RecordedItem* done = seen.find("recebido (5.0 GB)");
        EXPECT_TRUE(done && done->color == render::ui::kGreen);
        const RecordedItem* sent = seen.find("enviado (1.0 KB)");
        EXPECT_TRUE(sent && sent->color == render::ui::kGreen);
        const RecordedItem* arrival = seen.find("Ação\\n(2).txt");
        const RecordedItem* received = seen.find("recebido (2.0 KB)");
        EXPECT_TRUE(arrival && received && arrival->rect.y == received->rect.y) << seen.frame_text();
        const RecordedItem* failed = seen.find("falhou: transferências demais ao mesmo tempo");
        EXPECT_TRUE(failed && failed->color == render::ui::kRed);
        const RecordedItem* cancelled = seen.find("cancelado");
        EXPECT_TRUE(cancelled && cancelled->color == render::ui::kOrange);
        size_t sending = 0;
        size_t receiving = 0;
        size_t cancel_buttons = 0;
        for (const RecordedItem& item : seen.last_frame()) {
          sending += item.text == "enviando" && item.color == render::ui::kGrey;
          receiving += item.text == "recebendo";
          cancel_buttons += item.text == "Cancelar" && item.kind == render::RecordedKind::Button;
        }
        EXPECT_EQ(sending, 3u);    // a done row's outcome says its direction
        EXPECT_EQ(receiving, 1u);
        EXPECT_EQ(cancel_buttons, 2u);  // running rows only
        return false;
      });
  const TransferRowTexts almost = transfer_row_texts({"a", transfer::TransferStatus::running(), 1024, 1023, 1, true});
  EXPECT_EQ(almost.percent, "99%");
  EXPECT_EQ(almost.sizes, "1023 B / 1.0 KB");
}

TEST(FileManagerWindow, DeleteConfirmationAsksFirst) {
  FileManagerState state;
  state.delete_confirmation = DeleteConfirmation{"/c/relatório.pdf", "relatório.pdf", true};
  FileActions actions;
  std::vector<FileActions> per_frame;
  run([&](GuiContext&) { per_frame.push_back(confirm_permanent_delete(state)); },
      [&](GuiContext& gui, int n, const TextRecorder& seen) {
        if (n < 2) return true;
        if (n == 2) {
          EXPECT_TRUE(seen.find("Apagar \"relatório.pdf\" no computador do cliente, sem passar pela Lixeira?"));
          const RecordedItem* warning = seen.find("Não tem como desfazer.");
          EXPECT_TRUE(warning && warning->color == render::ui::kRed && warning->font.size == 12);
          const RecordedItem* remove = seen.find("Excluir");
          EXPECT_TRUE(remove && remove->kind == render::RecordedKind::Button && remove->color == render::ui::kWhite);
          EXPECT_TRUE(seen.find("Cancelar"));
          // Nothing is deleted while the question is open.
          for (const FileActions& frame : per_frame) EXPECT_TRUE(frame.empty());
          const int x = static_cast<int>(remove->rect.x + remove->rect.width / 2);
          const int y = static_cast<int>(remove->rect.y + remove->rect.height / 2);
          const std::string id = std::to_string(glfwGetX11Window(gui.window()));
          xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " + std::to_string(x) + " " +
                  std::to_string(y));
          return true;
        }
        if (n == 4) xdotool("mousedown 1");
        if (n == 6) xdotool("mouseup 1");
        return n < 9;
      });
  EXPECT_FALSE(state.delete_confirmation);
  size_t deletes = 0;
  for (const FileActions& frame : per_frame) {
    for (const FileAction& action : frame) {
      ASSERT_TRUE(std::holds_alternative<file_action::Delete>(action));
      EXPECT_EQ(std::get<file_action::Delete>(action),
                (file_action::Delete{true, wire::DeleteMode::Permanent, "/c/relatório.pdf"}));
      ++deletes;
    }
  }
  EXPECT_EQ(deletes, 1u);
}

// A rename whose row is gone in a re-list ends without a new name, so the shortcuts work again.
// F2 on a selected row scrolled out of view brings the row and its field into view (its field,
// drawn only with its row, never showed, and the shortcuts stayed off).
TEST(FileManagerWindow, ARenameEndsWhenItsRowIsNotDrawn) {
  for (const bool scrolled : {true, false}) {
    SCOPED_TRACE(scrolled ? "F2 on a row out of view" : "gone in a re-list");
    FileManagerState state;
    set_pane_listing(state.local_pane, numbered_files("/l", 40));
    if (!scrolled) state.rename_edit = RenameEdit{"/l/f00.txt", "f00.txt", false, true};
    FileActions actions;
    run([&](GuiContext& gui) { append(actions, file_manager(state, true, gui.events())); },
        [&](GuiContext& gui, int n, const TextRecorder& seen) {
          if (n < 2) return true;
          if (n == 2) {
            const RecordedItem* row = seen.find("f03.txt");
            EXPECT_TRUE(row);
            if (!row) return false;
            focus_window(gui);
            point_at(gui, *row);
            if (scrolled) {
              state.local_pane.selection = 0;
              xdotool("click --repeat 30 --delay 5 5");  // the wheel, down to the list's end
            } else {
              EXPECT_TRUE(field_with(seen, "f00.txt")) << seen.frame_text();
              set_pane_listing(state.local_pane, numbered_files("/l", 40, 1));
            }
            return true;
          }
          if (n < 8) return true;
          if (n == 8 && scrolled) {
            EXPECT_FALSE(seen.find("f00.txt"));
            xdotool("key F2");
            return true;
          }
          if (n == 12 && scrolled) {
            EXPECT_TRUE(field_with(seen, "f00.txt")) << seen.frame_text();
            xdotool("keydown Escape");
            return true;
          }
          if (n == 14 && scrolled) xdotool("keyup Escape");
          if (n < 16) return true;
          if (n == 16) {
            EXPECT_FALSE(state.rename_edit);
            xdotool("key F5");
            return true;
          }
          return n < 19;
        });
    EXPECT_EQ(std::count(actions.begin(), actions.end(), FileAction{file_action::Open{false, "/l"}}), 1)
        << actions.size();
  }
}

// F2 on "Artista — Faixa.mp3" starts the rename from the whole name; Enter keeps it whole.
TEST(FileManagerWindow, ARenameStartsFromTheRealName) {
  FileManagerState state;
  set_pane_listing(state.local_pane, wire::DirListing{"/l", "/", {file("Artista — Faixa.mp3", 3), file("b.txt", 1)}});
  state.local_pane.selection = 0;
  FileActions actions;
  run([&](GuiContext& gui) { append(actions, file_manager(state, true, gui.events())); },
      [&](GuiContext& gui, int n, const TextRecorder& seen) {
        if (n < 2) return true;
        if (n == 2) {
          const RecordedItem* row = seen.find("b.txt");
          EXPECT_TRUE(row);
          if (!row) return false;
          focus_window(gui);
          point_at(gui, *row);
          xdotool("key F2");
          return true;
        }
        if (n == 5) {
          EXPECT_TRUE(field_with(seen, "Artista — Faixa.mp3")) << seen.frame_text();
          xdotool("keydown Return");
        }
        if (n == 7) xdotool("keyup Return");
        return n < 10;
      });
  EXPECT_EQ(actions, (FileActions{file_action::Rename{false, "/l/Artista — Faixa.mp3", "Artista — Faixa.mp3"}}));
}

// A name with a newline or another control character is shown on one line, with escapes.
TEST(FileManagerWindow, ControlCharactersInANameStayOnItsRow) {
  FileManagerState state;
  set_pane_listing(state.local_pane,
                   wire::DirListing{"/l", "/", {file("a\nb\x1b.txt", 1), file("tab\there\r.txt", 1), file("c.txt", 1)}});
  run([&](GuiContext& gui) { file_manager(state, true, gui.events()); },
      [&](GuiContext&, int n, const TextRecorder& seen) {
        if (n < 2) return true;
        render::testing::save_screenshot("viewer_files_control_names.png");
        const RecordedItem* plain = seen.find("c.txt");
        const RecordedItem* escaped = seen.find("a\\nb\\x1b.txt");
        const RecordedItem* tabbed = seen.find("tab\\there\\r.txt");
        EXPECT_TRUE(plain && escaped && tabbed) << seen.frame_text();
        if (plain && escaped && tabbed) {
          EXPECT_EQ(escaped->rect.height, plain->rect.height);
          EXPECT_EQ(tabbed->rect.height, plain->rect.height);
        }
        return false;
      });
}

// A drag released anywhere on a pane that shows a folder copies into that folder; a folder row
// under the pointer takes it first; a pane in the roots view takes nothing.
TEST(FileManagerWindow, ADropAnywhereOnAPaneCopiesIntoItsFolder) {
  enum class Spot { UnderTheRows, Title, FolderRow, RootsView };
  struct Case {
    const char* name;
    Spot spot;
    std::optional<std::string> dest;
  } cases[] = {
      {"under the rows", Spot::UnderTheRows, "/c"},
      {"on the title", Spot::Title, "/c"},
      {"on a folder row", Spot::FolderRow, "/c/pasta"},
      {"in the roots view", Spot::RootsView, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileManagerState state;
    set_pane_listing(state.local_pane, wire::DirListing{"/l", "/", {file("a.txt", 1)}});
    if (c.spot == Spot::RootsView) {
      set_pane_listing(state.remote_pane, wire::DirListing{"", std::nullopt, {wire::FileEntry{"/", true, 0, 0}}});
    } else {
      set_pane_listing(state.remote_pane,
                       wire::DirListing{"/c", "/", {wire::FileEntry{"pasta", true, 0, 0}, file("b.txt", 1)}});
    }
    FileActions actions;
    run([&](GuiContext& gui) { append(actions, file_manager(state, true, gui.events())); },
        [&](GuiContext& gui, int n, const TextRecorder& seen) {
          if (n < 2) return true;
          if (n == 2) {
            const RecordedItem* source = seen.find("a.txt");
            EXPECT_TRUE(source);
            if (!source) return false;
            point_at(gui, *source);
            xdotool("mousedown 1");
          }
          if (n == 4) move_to(gui, 500, 300);
          if (n == 6) {
            const RecordedItem* title = seen.find("Computador do cliente");
            EXPECT_TRUE(title && state.drag) << seen.frame_text();
            if (!title) return false;
            if (c.spot == Spot::Title) {
              point_at(gui, *title);
            } else if (c.spot == Spot::FolderRow) {
              const RecordedItem* folder = seen.find("pasta");
              EXPECT_TRUE(folder);
              if (folder) point_at(gui, *folder);
            } else {
              move_to(gui, title->rect.x + 40, 560);
            }
          }
          if (n == 8) xdotool("mouseup 1");
          return n < 11;
        });
    if (c.dest) {
      EXPECT_EQ(actions, (FileActions{file_action::Copy{false, false, true, false, "/l/a.txt", c.dest}}));
    } else {
      EXPECT_TRUE(actions.empty());
    }
  }
}

}  // namespace
}  // namespace vantoria_app::viewer_files
