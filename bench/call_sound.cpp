// How steadily a call's sound plays: the client's synthetic 440 Hz tone through a real support
// window's speaker, recorded from the PulseAudio sink it plays into. Prints the share of 50 ms
// windows that are silent and the longest silent run, quiet or next to busy processes.
//
// Run from the source tree after scripts/build, with a display and a private PulseAudio:
//   scripts/with-pulseaudio xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset"
//     build/bench/call_sound_bench [--seconds 60] [--load 8] [--renderer opengl]
// (one command line).
// The latency hint that scripts/with-pulseaudio gives its clients is taken away from the support
// window: a user's sound server gets none.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/call/call_messages.h"
#include "app/call_testing.h"
#include "app/host_on_thread.h"
#include "app/host_testing.h"
#include "core/media/fake_devices.h"
#include "e2e/host_process.h"
#include "support/relay_process.h"

namespace {

using namespace call_test;

constexpr int kRate = 16000;
constexpr size_t kWindow = kRate / 20;  // 50 ms
constexpr double kSilentRms = 1000;     // the tone's RMS is about 11500

struct Options {
  int seconds = 60;
  int load = 0;
  std::string renderer = "opengl";
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") options.seconds = std::stoi(argv[i + 1]);
    if (name == "--load") options.load = std::stoi(argv[i + 1]);
    if (name == "--renderer") options.renderer = argv[i + 1];
  }
  return options;
}

// Busy processes, ended by their ids.
class Load {
 public:
  explicit Load(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// `seconds` of the sink's monitor, 16 kHz mono.
std::vector<int16_t> record_sink(int seconds) {
  const char* sink = std::getenv("VANTORIA_PULSE_SINK");
  const std::string command = "timeout " + std::to_string(seconds) + " parec -d " + (sink ? sink : "ci_sink") +
                              ".monitor --raw --format=s16le --channels=1 --rate=16000 2>/dev/null";
  std::vector<int16_t> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  int16_t chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, sizeof(int16_t), 4096, pipe)) > 0) samples.insert(samples.end(), chunk, chunk + got);
  pclose(pipe);
  return samples;
}

struct Silence {
  size_t windows = 0;
  size_t silent = 0;
  size_t longest = 0;  // windows in the longest silent run
  size_t gaps = 0;     // silent runs
};

Silence measure(const std::vector<int16_t>& samples) {
  Silence result;
  size_t run = 0;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    double sum = 0;
    for (size_t i = at; i < at + kWindow; ++i) sum += double(samples[i]) * samples[i];
    const bool silent = std::sqrt(sum / kWindow) < kSilentRms;
    ++result.windows;
    if (silent) {
      ++result.silent;
      if (run++ == 0) ++result.gaps;
      result.longest = std::max(result.longest, run);
    } else {
      run = 0;
    }
  }
  return result;
}

int sink_peak() {
  int peak = 0;
  for (int16_t v : record_sink(1)) peak = std::max(peak, std::abs(int(v)));
  return peak;
}

void default_program(const char* name, const std::string& path) {
  if (std::getenv(name) == nullptr) setenv(name, path.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::filesystem::path build = std::filesystem::absolute(argv[0]).parent_path().parent_path();
  default_program("VANTORIA_BIN", (build / "vantoria").string());
  default_program("VANTORIA_RELAY_BIN", (build / "tools/relay/vantoria-relay").string());
  unsetenv("PULSE_LATENCY_MSEC");
  setenv("VANTORIA_LOG", "warn", 0);

  auto relay = vantoria_test::RelayProcess::start();
  if (!relay) return 1;
  auto client = call::new_call_state(std::make_shared<media::FakeMediaDevices>(), true);
  vantoria_app::config::HostConfig config = host_test::call_host_config(*relay, client, true);
  const vantoria_core::id::DeviceId id = config.identity->device_id();
  host_test::HostOnThread host(std::move(config));
  const std::optional<std::string> password = host.wait_for_password(std::chrono::seconds(30));
  if (!password) {
    std::fprintf(stderr, "the client did not register\n");
    return 1;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(id.value));
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("vantoria-call-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  host_test::HostProcess window(
      *relay, host_test::HostProcess::Command{{"--renderer", options.renderer, "--no-p2p", "connect", digits, "--password", *password}},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string()});

  // The microphone goes on once the session is up; the tone then reaches the sink.
  const bool on = eventually([&] { return call::set_microphone(*client, true) == std::nullopt; }, std::chrono::seconds(60));
  if (!on || !eventually([] { return sink_peak() > 1000; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "no call sound reached the sink; the window's log:\n%s\n", window.err().c_str());
    return 1;
  }
  Load load(options.load);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Silence silence = measure(record_sink(options.seconds));
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  std::printf("call sound over %.1f s, %d busy processes (%u cores): silence %.2f%%, longest gap %zu ms, %zu gaps\n",
              silence.windows * 0.05, options.load, std::thread::hardware_concurrency(),
              silence.windows ? 100.0 * silence.silent / silence.windows : 100.0, silence.longest * 50, silence.gaps);
  return 0;
}
