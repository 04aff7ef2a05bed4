// The file manager as a user drives it: the support window (`vantoria connect`) and a real
// `vantoria host --headless --fake-screen` through the reference relay, both on this machine.
// The test opens "Arquivos", lists both roots, opens a folder of each side by typing its path,
// copies a file each way (a drag, and the entry menu), moves one (the source goes to the Trash
// only once the copy is confirmed), renames one in place, sends one to the Trash and closes the
// window while a copy of gigabytes runs on this computer. Positions
// come from the window's text recorder; the pointer and keys from xdotool. Runs under Xvfb and
// scripts/with-keyring.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "e2e/host_process.h"
#include "platform/x11_test_env.h"
#include "support/random_file.h"
#include "support/window_driving.h"

namespace {

using namespace host_test;
using namespace vantoria_test;
namespace fs = std::filesystem;

using Item = RecordedLine;

class SupportWindow {
 public:
  SupportWindow(fs::path texts, std::string id) : texts_(std::move(texts)), id_(std::move(id)) {}

  // The first recorded item with this text whose centre is left (or right) of `split`.
  std::optional<Item> find(const std::string& text, std::optional<bool> right = std::nullopt, float split = 640) const {
    for (const Item& item : recorded_lines(read_file(texts_))) {
      if (item.text != text) continue;
      if (right && (item.cx() > split) != *right) continue;
      return item;
    }
    return std::nullopt;
  }
  std::optional<Item> wait(const std::string& text, std::optional<bool> right = std::nullopt) const {
    std::optional<Item> found;
    x11_test::wait_until([&] { return (found = find(text, right)).has_value(); }, std::chrono::seconds(20));
    return found;
  }
  bool gone(const std::string& text, std::optional<bool> right = std::nullopt) const {
    return x11_test::wait_until([&] { return !find(text, right); }, std::chrono::seconds(20));
  }

  void move(float x, float y) const {
    shell_output("xdotool mousemove --window " + id_ + " " + std::to_string(int(x)) + " " + std::to_string(int(y)) + "; sleep 0.15");
  }
  void click(const Item& item, int button = 1) const {
    move(item.cx(), item.cy());
    shell_output("xdotool mousedown " + std::to_string(button) + "; sleep 0.15; xdotool mouseup " + std::to_string(button) +
        "; sleep 0.3");
  }
  // Presses on `from`, moves in steps onto (x, y) and lets go there; with Ctrl held for a move.
  void drag(const Item& from, float x, float y, bool ctrl = false) const {
    move(from.cx(), from.cy());
    shell_output("xdotool mousedown 1; sleep 0.2");
    for (int step = 1; step <= 6; ++step) {
      move(from.cx() + (x - from.cx()) * step / 6, from.cy() + (y - from.cy()) * step / 6);
    }
    if (ctrl) shell_output("xdotool keydown ctrl; sleep 0.2");
    move(x, y);
    shell_output("xdotool mouseup 1; sleep 0.3");
    if (ctrl) shell_output("xdotool keyup ctrl; sleep 0.2");
  }
  void keys(const std::string& keys) const { shell_output("xdotool key --delay 120 " + keys + "; sleep 0.3"); }
  void type(const std::string& text) const { shell_output("xdotool type --delay 40 '" + text + "'; sleep 0.3"); }

  // Types a path into a pane's path field and opens it.
  void open_folder(bool right, const fs::path& folder) const {
    const std::string hint = "digite o caminho e pressione Enter — ex.: /home/publico/Downloads";
    std::optional<Item> field = find(hint, right);
    ASSERT_TRUE(field) << read_file(texts_);
    click(*field);
    type(folder.string());
    keys("Return");
  }

 private:
  fs::path texts_;
  std::string id_;
};

bool wait_file(const fs::path& path, const std::string& hash) {
  return x11_test::wait_until([&] { return fs::exists(path) && sha256_hex(path) == hash; }, std::chrono::seconds(30));
}

TEST(FileManagerX11, CopyMoveRenameAndDeleteBetweenThePanes) {
  x11_test::PrivateXvfb client_screen;
  ASSERT_TRUE(client_screen.running());

  const fs::path dir = fs::temp_directory_path() / ("vantoria-files-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path mine = dir / "suporte";
  const fs::path theirs = dir / "cliente";
  fs::create_directories(mine);
  fs::create_directories(theirs);
  fs::create_directories(mine / "Projetos");
  fs::create_directories(theirs / "Fotos");
  fs::create_directories(dir / "dados-suporte");
  fs::create_directories(dir / "dados-cliente");
  write_random_file(mine / "do_suporte.bin", 700000);
  write_random_file(mine / "para_mover.bin", 300000);
  write_random_file(mine / "renomear.txt", 100);
  write_random_file(mine / "lixo.txt", 50);
  write_random_file(theirs / "do_cliente.bin", 900000);
  const std::string to_client = sha256_hex(mine / "do_suporte.bin");
  const std::string moved = sha256_hex(mine / "para_mover.bin");
  const std::string from_client = sha256_hex(theirs / "do_cliente.bin");

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"},
                   {"DISPLAY=" + client_screen.name(), "XDG_DATA_HOME=" + (dir / "dados-cliente").string()});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  const fs::path texts = dir / "viewer.texts";
  HostProcess viewer(*relay,
                     HostProcess::Command{{"--no-p2p", "connect", host.last("  Seu ID:    "), "--password",
                                           host.last("  Senha:     ")}},
                     {"VANTORIA_UI_RECORD=" + texts.string(), "XDG_DATA_HOME=" + (dir / "dados-suporte").string()});
  ASSERT_TRUE(x11_test::wait_until([&] { return read_file(texts).find(": tela remota 640x400\n") != std::string::npos; },
                                   seconds(45)))
      << read_file(texts) << viewer.err();
  const std::string window_id = find_window("Kelvano — Suporte");
  ASSERT_FALSE(window_id.empty());
  shell_output("timeout 10 xdotool windowfocus --sync " + window_id);
  const SupportWindow window(texts, window_id);

  // Both roots are listed as the file manager opens.
  std::optional<Item> files_button = window.wait("Arquivos");
  ASSERT_TRUE(files_button);
  window.click(*files_button);
  ASSERT_TRUE(window.wait("Arquivos (fechar)")) << read_file(texts);
  ASSERT_TRUE(window.wait("/", false)) << read_file(texts);
  ASSERT_TRUE(window.wait("/", true)) << read_file(texts);

  window.open_folder(false, mine);
  window.open_folder(true, theirs);
  std::optional<Item> local_file = window.wait("do_suporte.bin", false);
  ASSERT_TRUE(local_file) << read_file(texts);
  ASSERT_TRUE(window.wait("do_cliente.bin", true)) << read_file(texts);
  EXPECT_TRUE(window.find("Fotos", true));

  // A drag from the left pane onto the right one copies the file to the client.
  std::optional<Item> remote_row = window.find("do_cliente.bin", true);
  ASSERT_TRUE(remote_row);
  window.drag(*local_file, remote_row->cx(), remote_row->cy());
  EXPECT_TRUE(wait_file(theirs / "do_suporte.bin", to_client));
  EXPECT_TRUE(window.wait("do_suporte.bin", true)) << read_file(texts);  // the client's pane listed again
  EXPECT_TRUE(window.wait("enviado (683.6 KB)")) << read_file(texts);

  // The entry menu copies the client's file here.
  remote_row = window.find("do_cliente.bin", true);
  ASSERT_TRUE(remote_row);
  window.click(*remote_row, 3);
  std::optional<Item> copy_here = window.wait("Copiar para o meu computador");
  ASSERT_TRUE(copy_here) << read_file(texts);
  window.click(*copy_here);
  EXPECT_TRUE(wait_file(mine / "do_cliente.bin", from_client));
  // The local pane listed again, with its rows in their new places (the transfers panel, also on
  // the left, shows the name as soon as the file is in).
  EXPECT_TRUE(window.wait("6 itens", false)) << read_file(texts);
  EXPECT_TRUE(window.wait("do_cliente.bin", false)) << read_file(texts);

  // A drag with Ctrl held moves: the copy arrives whole, then the source goes to the Trash.
  std::optional<Item> to_move = window.wait("para_mover.bin", false);
  ASSERT_TRUE(to_move);
  remote_row = window.find("do_cliente.bin", true);
  ASSERT_TRUE(remote_row);
  window.drag(*to_move, remote_row->cx(), remote_row->cy(), true);
  EXPECT_TRUE(wait_file(theirs / "para_mover.bin", moved));
  EXPECT_TRUE(x11_test::wait_until([&] { return !fs::exists(mine / "para_mover.bin"); }, seconds(20)));
  EXPECT_EQ(sha256_hex(dir / "dados-suporte" / "Trash" / "files" / "para_mover.bin"), moved);
  EXPECT_TRUE(window.wait("5 itens", false)) << read_file(texts);  // listed again without it

  // F2 renames in place; Delete sends the selected entry to the Trash.
  std::optional<Item> rename = window.wait("renomear.txt", false);
  ASSERT_TRUE(rename);
  window.click(*rename);
  window.keys("F2");
  window.keys("ctrl+a");
  window.type("novo nome.txt");
  window.keys("Return");
  EXPECT_TRUE(x11_test::wait_until([&] { return fs::exists(mine / "novo nome.txt"); }, seconds(10))) << read_file(texts);
  EXPECT_FALSE(fs::exists(mine / "renomear.txt"));

  std::optional<Item> trash = window.wait("lixo.txt", false);
  ASSERT_TRUE(trash);
  window.click(*trash);
  window.keys("Delete");
  EXPECT_TRUE(x11_test::wait_until([&] { return !fs::exists(mine / "lixo.txt"); }, seconds(10))) << read_file(texts);
  EXPECT_TRUE(fs::exists(dir / "dados-suporte" / "Trash" / "files" / "lixo.txt"));
  EXPECT_TRUE(window.wait("excluído")) << read_file(texts);

  // The two panes with the transfers panel, for a person to look at.
  window.move(5, 5);
  shell_output("sleep 0.5");
  const std::string shot = (fs::current_path() / "file_manager_panes.png").string();
  save_root_screenshot(shot);
  EXPECT_TRUE(fs::exists(shot));

  // A copy of gigabytes still running when the window is closed: the window goes at once, the
  // copy stops and takes its hidden work file away, and the program ends within its short wait
  // for background work.
  {
    std::FILE* big = std::fopen((mine / "enorme.bin").c_str(), "w");
    ASSERT_TRUE(big);
    EXPECT_EQ(::ftruncate(::fileno(big), off_t{2} << 30), 0);  // sparse: reads as zeros, the copy writes them
    std::fclose(big);
  }
  std::optional<Item> refresh = window.find("Atualizar", false);
  ASSERT_TRUE(refresh);
  window.click(*refresh);
  std::optional<Item> big_row = window.wait("enorme.bin", false);
  ASSERT_TRUE(big_row) << read_file(texts);
  std::optional<Item> projects = window.find("Projetos", false);
  ASSERT_TRUE(projects);
  window.drag(*big_row, projects->cx(), projects->cy());
  EXPECT_TRUE(x11_test::wait_until([&] { return !fs::is_empty(mine / "Projetos"); }, seconds(20)));

  x11_test::Client here;
  ASSERT_NE(here.display(), nullptr);
  x11_test::request_close(here.display(), static_cast<::Window>(std::stoul(window_id)));
  EXPECT_EQ(viewer.wait_exit(seconds(15)), 0) << viewer.err();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(mine / "Projetos")) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left in the destination: " << left.front();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
