// The support window in a whole session with a call and a recording: `vantoria connect` on this
// test's X display (Xvfb) and PulseAudio null sink, against a client side run in this process
// (host task with a synthetic screen and synthetic microphone and camera) through the reference
// relay. The window is driven with xdotool where the text recorder says its items are.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call_testing.h"
#include "app/host_on_thread.h"
#include "app/host_testing.h"
#include "core/media/fake_devices.h"
#include "core/recording/reader.h"
#include "e2e/host_process.h"
#include "support/window_driving.h"

namespace {

using namespace call_test;
namespace rec = vantoria_core::recording;

using Item = vantoria_test::RecordedLine;

std::optional<Item> find_item(const std::filesystem::path& dump, const std::string& kind, const std::string& prefix) {
  for (const Item& item : vantoria_test::recorded_lines(host_test::read_file(dump))) {
    if (item.kind == kind && item.text.rfind(prefix, 0) == 0) return item;
  }
  return std::nullopt;
}

std::optional<Item> wait_item(const std::filesystem::path& dump, const std::string& kind, const std::string& prefix,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::optional<Item> found;
  eventually([&] { return (found = find_item(dump, kind, prefix)).has_value(); }, limit);
  return found;
}

double level_of(const media::FakeMediaDevices& devices) {
  std::lock_guard<std::mutex> lock(devices.speaker_level->lock);
  return devices.speaker_level->value;
}

// The loudest sample that reaches the null sink's monitor within about a second.
int sink_peak() {
  const std::string out = vantoria_test::shell_output(
      "timeout 3 parec -d ${VANTORIA_PULSE_SINK:-ci_sink}.monitor --raw --format=s16le --channels=1 --rate=16000 "
      "2>/dev/null | head -c 32000 | od -An -v -td2 -w2 | awk '{v=$1<0?-$1:$1; if (v>m) m=v} END {print m+0}'");
  return out.empty() ? 0 : std::stoi(out);
}

class ViewerCall : public ::testing::TestWithParam<const char*> {};

TEST_P(ViewerCall, ChatCallAndRecordingInTheSupportWindow) {
  const std::string renderer = GetParam();
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  auto client_devices = std::make_shared<media::FakeMediaDevices>();
  call::CallHandle client = call::new_call_state(client_devices, true);

  vantoria_app::config::HostConfig config = host_test::call_host_config(*relay, client, true);
  const vantoria_core::id::DeviceId id = config.identity->device_id();
  host_test::HostOnThread host(std::move(config));
  const std::optional<std::string> password = host.wait_for_password();
  ASSERT_TRUE(password);

  // The window's texts are dumped each frame; its recordings go to the Documents of its own home.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantoria-viewer-call-" + std::to_string(getpid()) + "-" + renderer);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path texts = dir / "viewer.texts";
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(id.value));
  host_test::HostProcess viewer(
      *relay, host_test::HostProcess::Command{{"--renderer", renderer, "--no-p2p", "connect", digits, "--password", *password}},
      {"VANTORIA_UI_RECORD=" + texts.string(), "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
       "XDG_DATA_HOME=" + (dir / "data").string()});

  ASSERT_TRUE(wait_item(texts, "button", "Conversa", std::chrono::seconds(60))) << viewer.err();
  const std::string window = vantoria_test::find_window("Kelvano — Suporte");
  ASSERT_FALSE(window.empty());
  vantoria_test::shell_output("timeout 10 xdotool windowfocus --sync " + window);
  const std::string geometry = vantoria_test::shell_output("xdotool getwindowgeometry --shell " + window);
  std::smatch at;
  ASSERT_TRUE(std::regex_search(geometry, at, std::regex(R"(X=(\d+)\s+Y=(\d+))"))) << geometry;
  const int left = std::stoi(at[1]);
  const int top = std::stoi(at[2]);
  // Press and release in separate frames.
  auto click = [&](const Item& item) {
    const int x = left + int(item.x + item.w / 2);
    const int y = top + int(item.y + item.h / 2);
    vantoria_test::shell_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
          "; sleep 0.3; xdotool mousedown 1; sleep 0.3; xdotool mouseup 1; sleep 0.3");
  };

  // The conversation: a line each way.
  click(*find_item(texts, "button", "Conversa"));
  auto input = wait_item(texts, "input", "escreva e tecle Enter");
  ASSERT_TRUE(input) << host_test::read_file(texts);
  click(*input);
  vantoria_test::shell_output("xdotool type --delay 60 'ola do suporte'; sleep 0.3; xdotool key Return");
  EXPECT_TRUE(eventually([&] { return texts_of(*client, call::kSenderPeer) == std::vector<std::string>{"ola do suporte"}; }));
  ASSERT_EQ(call::submit_chat(*client, "oi, aqui é o cliente"), std::nullopt);
  EXPECT_TRUE(wait_item(texts, "text", "oi, aqui é o cliente"));

  // The call: the client's camera shows in the panel, its tone plays into the null sink, and the
  // window's microphone (the sink's monitor) carries it back to the client.
  ASSERT_EQ(call::set_microphone(*client, true), std::nullopt);
  ASSERT_EQ(call::set_camera(*client, true), std::nullopt);
  EXPECT_TRUE(wait_item(texts, "image", "camera-remota")) << host_test::read_file(texts);
  EXPECT_TRUE(wait_item(texts, "text", "cliente: microfone e câmera ligados"));
  EXPECT_TRUE(eventually([] { return sink_peak() > 1000; }, std::chrono::seconds(20)));
  auto microphone = wait_item(texts, "button", "Ligar microfone");
  ASSERT_TRUE(microphone);
  click(*microphone);
  EXPECT_TRUE(wait_item(texts, "button", "Desligar microfone"));
  EXPECT_TRUE(eventually([&] { return level_of(*client_devices) > 100.0; }, std::chrono::seconds(40)))
      << "sink peak " << sink_peak() << "; client notes: " << ::testing::PrintToString(notes_of(*client))
      << "; support window's log:\n"
      << viewer.err();

  // The recording: started from the menu, stopped from the bar, offered for playing.
  click(*find_item(texts, "button", "Gravar"));
  auto full = wait_item(texts, "button", "Sessão completa");
  ASSERT_TRUE(full) << host_test::read_file(texts);
  click(*full);
  auto started = wait_item(texts, "text", "gravando em ");
  ASSERT_TRUE(started) << host_test::read_file(texts);
  EXPECT_NE(started->text.find((dir / "Documents" / "Kelvano" / "Gravações").string()), std::string::npos) << started->text;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto stop_button = wait_item(texts, "button", "Parar gravação ");
  ASSERT_TRUE(stop_button);
  click(*stop_button);
  auto saved = wait_item(texts, "text", "gravação salva: ");
  ASSERT_TRUE(saved) << host_test::read_file(texts);
  for (const char* button : {"Reproduzir", "Abrir pasta", "Fechar aviso"}) EXPECT_TRUE(find_item(texts, "button", button)) << button;
  EXPECT_TRUE(find_item(texts, "text", "ola do suporte"));

  const std::string shot = (std::filesystem::current_path() / ("viewer_call_" + renderer + ".png")).string();
  vantoria_test::save_root_screenshot(shot);
  EXPECT_TRUE(std::filesystem::exists(shot));

  // The file replays to its end: every record reads, with the screen and both lines.
  const std::string after = saved->text.substr(std::string("gravação salva: ").size());
  const std::filesystem::path path = after.substr(0, after.find(" · "));
  auto opened = rec::open_recording_file(path);
  ASSERT_TRUE(opened.ok()) << path;
  EXPECT_FALSE(opened->interrupted);
  EXPECT_FALSE(opened->key_frames.empty());
  for (size_t i = 0; i < opened->index.size(); ++i) ASSERT_TRUE(rec::read_record(*opened, i).ok()) << i;
  std::vector<std::string> lines;
  for (const rec::RecordedChat& chat : opened->conversation) lines.push_back(chat.text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ola do suporte"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "oi, aqui é o cliente"), lines.end());

}

INSTANTIATE_TEST_SUITE_P(Engines, ViewerCall, ::testing::Values("opengl", "vulkan"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
