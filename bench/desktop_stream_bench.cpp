// The whole screen road as a user has it, on one machine: an Xvfb 1920x1080 desktop drawn at
// 60 frames a second by a small generator of our own, `vantoria host --headless` capturing it,
// vantoria-relay carrying the session, and the headless support session applying the frames.
// Every frame stamps its number into the top-left 64x64 tile, so the support side can tell which
// frame it shows and how long ago it was drawn.
//
// Stream (one row per mode: ui = 10% of the screen changing text, scroll = a page of text
// scrolling 4 px a frame, video = a photo-like 30% region changing every frame):
//   fps            distinct stamps applied per second
//   bytes/frame    tile bytes per applied frame
//   p50/p95 ms     stamp drawn -> frame applied
//   host/relay/xvfb %  CPU of each process over the window, in % of one core
// ConnectFirstFrame: from the start of a support session to its first applied frame, over the
// relay and over the direct link.
//
// The host keeps its identity in the secret store, so run it inside a private keyring:
//   scripts/with-keyring ./build/bench/desktop_stream_bench
// (VANTORIA_BIN and VANTORIA_RELAY_BIN override the programs beside this build.)

#include "bench_support.h"

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "app/technician/connect.h"
#include "core/log/log.h"
#include "platform/x11/xlib.h"  // last: Xlib's Status macro

namespace {

namespace technician = vantoria_app::technician;
namespace screen = vantoria_core::screen;
namespace sync = vantoria_core::sync;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPassword = "senha-do-banco-de-tela";
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(10);

std::filesystem::path build_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

std::string vantoria_binary() {
  if (const char* path = std::getenv("VANTORIA_BIN")) return path;
  return (build_dir() / "vantoria").string();
}

// A child process with its output in files; stopped (SIGTERM, then waited for) when dropped.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::filesystem::path& out, const std::filesystem::path& err,
        std::vector<std::string> env = {}) {
    pid_ = fork();
    if (pid_ != 0) return;
    for (std::string& assignment : env) putenv(assignment.data());
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line of the file that starts with `prefix`, without it; waits up to 30 s.
std::optional<std::string> wait_for_line(const std::filesystem::path& path, const std::string& prefix) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// CPU time of a process (all its threads), in seconds.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// --- The desktop generator. ---

enum class Mode { Ui = 0, Scroll = 1, Video = 2 };

// The stamp: the tile's 8x8 cells of 8x8 pixels carry the frame number's 32 bits, then their
// complement, white for 1.
constexpr int kCell = 8;

std::optional<uint32_t> read_stamp(const screen::Frame& frame) {
  if (frame.width < 64 || frame.height < 64) return std::nullopt;
  auto bit = [&](int cell) {
    const int x = (cell % 8) * kCell + kCell / 2, y = (cell / 8) * kCell + kCell / 2;
    return frame.data[(size_t(y) * frame.width + size_t(x)) * 4 + 1] > 127;
  };
  uint32_t value = 0, check = 0;
  for (int i = 0; i < 32; ++i) {
    value |= uint32_t(bit(i)) << i;
    check |= uint32_t(bit(32 + i)) << i;
  }
  if (check != ~value) return std::nullopt;
  return value;
}

// Draws the three modes on its own connection, one frame every 1/60 s, and keeps the instant at
// which each frame's stamp was sent to the server.
class Generator {
 public:
  explicit Generator(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x303030;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    make_page();
    make_photo();
    XSync(display_, False);
    drawn_.resize(1 << 20);
    thread_ = std::thread([this] { run(); });
  }
  ~Generator() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void set_mode(Mode mode) { mode_ = int(mode); }

  // When stamp n was sent to the server, if it was.
  std::optional<Clock::time_point> drawn_at(uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n >= drawn_.size() || n >= next_) return std::nullopt;
    return drawn_[n];
  }

 private:
  static constexpr int kLine = 13;          // the server's built-in "fixed" font
  static constexpr int kPagePeriod = 1300;  // the scrolling page repeats after 100 lines
  static constexpr int kPhotoW = 2048, kPhotoH = 1024;

  void color(unsigned long pixel) { XSetForeground(display_, gc_, pixel); }

  // A tall picture of text lines, copied into the window at a new offset each frame.
  void make_page() {
    page_ = XCreatePixmap(display_, window_, kWidth, kHeight + kPagePeriod, DefaultDepth(display_, 0));
    color(0xFFFFFF);
    XFillRectangle(display_, page_, gc_, 0, 0, kWidth, kHeight + kPagePeriod);
    color(0x202020);
    std::mt19937 rng(7);
    const char* words[] = {"sessão", "tela", "quadro", "servidor", "cliente", "suporte", "arquivo",
                           "conexão", "senha", "remoto", "teclado", "ponteiro", "lista", "janela"};
    std::vector<std::string> lines;
    for (int i = 0; i < kPagePeriod / kLine; ++i) {
      std::string line;
      const size_t length = 120 + rng() % 180;
      while (line.size() < length) line += std::string(words[rng() % 14]) + " ";
      lines.push_back(line);
    }
    for (int y = 0; y < kHeight + kPagePeriod; y += kLine) {
      const std::string& line = lines[size_t(y / kLine) % lines.size()];
      XDrawString(display_, page_, gc_, 8, y + 10, line.c_str(), int(line.size()));
    }
  }

  // A smooth picture with grain, panned across the video region.
  void make_photo() {
    photo_ = XCreatePixmap(display_, window_, kPhotoW, kPhotoH, DefaultDepth(display_, 0));
    std::vector<uint32_t> pixels(size_t(kPhotoW) * 64);
    std::mt19937 rng(11);
    for (int band = 0; band < kPhotoH; band += 64) {
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < kPhotoW; ++x) {
          const double fx = x / 180.0, fy = (band + y) / 140.0;
          auto channel = [&](double phase) {
            const double v = 128 + 90 * std::sin(fx + phase) * std::cos(fy - phase) + int(rng() % 25) - 12;
            return uint32_t(std::clamp(v, 0.0, 255.0));
          };
          pixels[size_t(y) * kPhotoW + x] = channel(0.0) << 16 | channel(1.3) << 8 | channel(2.6);
        }
      }
      XImage* image = XCreateImage(display_, DefaultVisual(display_, 0), DefaultDepth(display_, 0), ZPixmap, 0,
                                   reinterpret_cast<char*>(pixels.data()), kPhotoW, 64, 32, 0);
      XPutImage(display_, photo_, gc_, image, 0, 0, 0, band, kPhotoW, 64);
      image->data = nullptr;
      XDestroyImage(image);
    }
  }

  void draw_background(Mode mode) {
    color(0x3A6EA5);
    XFillRectangle(display_, window_, gc_, 0, 0, kWidth, kHeight);
    if (mode == Mode::Scroll) return;
    // A few windows with title bars and text.
    for (int i = 0; i < 4; ++i) {
      const int x = 100 + i * 420, y = 120 + (i % 2) * 380;
      color(0xF0F0F0);
      XFillRectangle(display_, window_, gc_, x, y, 400, 320);
      color(0x2B579A);
      XFillRectangle(display_, window_, gc_, x, y, 400, 24);
      color(0x101010);
      for (int line = 0; line < 20; ++line) {
        const std::string text = "Documento " + std::to_string(i) + ", linha " + std::to_string(line);
        XDrawString(display_, window_, gc_, x + 10, y + 44 + line * 14, text.c_str(), int(text.size()));
      }
    }
  }

  // Changing text over 10% of the screen (640x324).
  void draw_ui(uint32_t n) {
    color(0xFFFFFF);
    XFillRectangle(display_, window_, gc_, 1200, 600, 640, 324);
    color(0x000000);
    for (int line = 0; line < 24; ++line) {
      const std::string text = "registro " + std::to_string(n * 24 + uint32_t(line)) + ": pacote recebido de " +
                               std::to_string((n * 7919 + uint32_t(line) * 104729) % 1000003) + " bytes";
      XDrawString(display_, window_, gc_, 1210, 616 + line * kLine, text.c_str(), int(text.size()));
    }
  }

  void draw_scroll(uint32_t n) {
    XCopyArea(display_, page_, window_, gc_, 0, int((n * 4) % kPagePeriod), kWidth, kHeight, 0, 0);
  }

  // 30% of the screen (1152x540), panned over the photo.
  void draw_video(uint32_t n) {
    const int x = int((n * 5) % (kPhotoW - 1152)), y = int((n * 3) % (kPhotoH - 540));
    XCopyArea(display_, photo_, window_, gc_, x, y, 1152, 540, 384, 270);
  }

  void draw_stamp(uint32_t n) {
    for (int cell = 0; cell < 64; ++cell) {
      const uint32_t bits = cell < 32 ? n : ~n;
      color((bits >> (cell % 32)) & 1 ? 0xFFFFFF : 0x000000);
      XFillRectangle(display_, window_, gc_, (cell % 8) * kCell, (cell / 8) * kCell, kCell, kCell);
    }
  }

  void run() {
    int drawn_mode = -1;
    auto next = Clock::now();
    while (!stopping_) {
      const int mode = mode_.load();
      if (mode != drawn_mode) {
        draw_background(Mode(mode));
        drawn_mode = mode;
      }
      const uint32_t n = next_;
      if (mode == int(Mode::Ui)) draw_ui(n);
      if (mode == int(Mode::Scroll)) draw_scroll(n);
      if (mode == int(Mode::Video)) draw_video(n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        drawn_[n % drawn_.size()] = Clock::now();
        ++next_;
      }
      draw_stamp(n);
      XSync(display_, False);
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
      if (Clock::now() > next + kFramePeriod * 4) next = Clock::now();  // fell behind: do not burst
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  Pixmap page_ = 0;
  Pixmap photo_ = 0;
  std::atomic<int> mode_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> drawn_;
  uint32_t next_ = 1;
  std::thread thread_;
};

// --- The support side, in this process: the real headless session. ---

struct Applied {
  uint32_t stamp = 0;
  Clock::time_point at;
  uint64_t bytes_so_far = 0;
};

class Technician {
 public:
  Technician(const vantoria_bench::RelayProcess& relay, vantoria_core::id::DeviceId target, bool no_p2p) {
    auto commands = sync::make_channel<technician::SessionCommand>(technician::kWindowCommandCapacity);
    commands_ = std::move(commands.tx);
    technician::ConnectParams params;
    params.server = relay.address;
    params.server_key = relay.key;
    params.no_p2p = no_p2p;
    params.target = target;
    params.password = kPassword;
    params.ping_interval = std::chrono::seconds(1);
    // Called on the session's task, which is the only user of the record.
    params.display = technician::ConsoleDisplay{&screen_, [this](const std::string& line) {
                                                  if (line.rfind("transporte:", 0) == 0) direct_ = line;
                                                  if (line.rfind("quadro #", 0) != 0) return;
                                                  on_frame();
                                                }};
    params.commands = std::move(commands.rx);
    started_ = Clock::now();
    asio::co_spawn(io_, run(std::move(params)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Technician() {
    commands_.try_send(technician::CloseSession{});
    thread_.join();
  }

  // Frames applied since the last take.
  std::vector<Applied> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(applied_, {});
  }
  // Until the first frame is applied; its delay from the start, or none when the session ended.
  std::optional<Clock::duration> first_frame() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return first_.has_value() || ended_; });
    if (!first_) return std::nullopt;
    return *first_ - started_;
  }
  bool busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
  }
  std::string transport() {
    std::lock_guard<std::mutex> lock(mutex_);
    return direct_;
  }

 private:
  void on_frame() {
    const auto now = Clock::now();
    const screen::ScreenCanvas& canvas = screen_.canvas;
    std::optional<uint32_t> stamp = canvas.frame ? read_stamp(*canvas.frame) : std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = now;
    if (stamp) applied_.push_back(Applied{*stamp, now, canvas.bytes_received});
    changed_.notify_all();
  }

  asio::awaitable<void> run(technician::ConnectParams params) {
    vantoria_core::AppResult<void> result = co_await technician::technician_connect(std::move(params));
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    busy_ = !result.ok() && result.error().display().find("já está em outra sessão") != std::string::npos;
    changed_.notify_all();
  }

  asio::io_context io_;
  std::thread thread_;
  sync::Sender<technician::SessionCommand> commands_;
  vantoria_app::technician::RemoteScreenState screen_;
  Clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Applied> applied_;
  std::optional<Clock::time_point> first_;
  std::string direct_;
  bool ended_ = false;
  bool busy_ = false;
};

// --- The processes. ---

class Desktop {
 public:
  explicit Desktop(bool allow_p2p) : dir_(std::filesystem::temp_directory_path() / ("vantoria-desktop-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    if (!start_xvfb() || !relay_.ok()) return;
    std::vector<std::string> argv = {vantoria_binary(), "--server", relay_.address, "--server-key", key_hex(),
                                     "host", "--headless", "--password", kPassword};
    if (!allow_p2p) argv.push_back("--no-p2p");
    host_ = std::make_unique<Child>(argv, dir_ / "host.out", dir_ / "host.err",
                                    std::vector<std::string>{"DISPLAY=" + display_, "VANTORIA_LOG=warn"});
    auto id = wait_for_line(dir_ / "host.out", "  Seu ID:    ");
    if (!id) return;
    auto parsed = vantoria_core::id::parse_device_id(*id);
    if (!parsed) return;
    id_ = *parsed;
    ready_ = true;
  }
  ~Desktop() {
    host_.reset();
    xvfb_.reset();
    std::filesystem::remove_all(dir_);
  }

  bool ready() const { return ready_; }
  std::string failure() const { return "host or Xvfb did not start; see " + (dir_ / "host.err").string(); }
  const std::string& display() const { return display_; }
  const vantoria_bench::RelayProcess& relay() const { return relay_; }
  vantoria_core::id::DeviceId id() const { return id_; }
  pid_t host_pid() const { return host_->pid(); }
  pid_t relay_pid() const { return relay_.pid(); }
  pid_t xvfb_pid() const { return xvfb_->pid(); }

 private:
  std::string key_hex() const {
    std::string hex;
    char digits[3];
    for (uint8_t byte : relay_.key) {
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return hex;
  }

  bool start_xvfb() {
    for (int number = 90 + getpid() % 50; number < 200; ++number) {
      const std::string name = ":" + std::to_string(number);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
      xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", name, "-screen", "0", "1920x1080x24",
                                                               "-nolisten", "tcp"},
                                      dir_ / "xvfb.out", dir_ / "xvfb.err");
      for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Display* probe = XOpenDisplay(name.c_str())) {
          XCloseDisplay(probe);
          display_ = name;
          return true;
        }
      }
      xvfb_.reset();
    }
    return false;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Child> xvfb_;
  vantoria_bench::RelayProcess relay_{true};
  std::unique_ptr<Child> host_;
  std::string display_;
  vantoria_core::id::DeviceId id_{};
  bool ready_ = false;
};

bool in_keyring(benchmark::State& state) {
  if (std::getenv("VANTORIA_IN_KEYRING") != nullptr) return true;
  state.SkipWithError("run inside a private keyring: scripts/with-keyring ./build/bench/desktop_stream_bench");
  return false;
}

void quiet_logs() {
  setenv("VANTORIA_LOG", "error", 1);
  vantoria_core::log::init(std::nullopt);
}

// One environment and one support session for the three modes, made by the first of them.
struct StreamRun {
  Desktop desktop{false};
  std::unique_ptr<Generator> generator;
  std::unique_ptr<Technician> technician;
};

StreamRun* stream_run() {
  static std::unique_ptr<StreamRun> run = [] {
    auto made = std::make_unique<StreamRun>();
    if (!made->desktop.ready()) return made;
    made->generator = std::make_unique<Generator>(made->desktop.display());
    made->technician = std::make_unique<Technician>(made->desktop.relay(), made->desktop.id(), true);
    return made;
  }();
  return run.get();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_DesktopStream(benchmark::State& state) {
  if (!in_keyring(state)) return;
  quiet_logs();
  StreamRun* run = stream_run();
  if (!run->desktop.ready()) return state.SkipWithError(run->desktop.failure().c_str());
  if (!run->generator->ok()) return state.SkipWithError("the generator cannot open the display");
  const Mode mode = Mode(state.range(0));
  const char* names[] = {"ui", "scroll", "video"};
  state.SetLabel(names[state.range(0)]);
  for (auto _ : state) {
    run->generator->set_mode(mode);
    std::this_thread::sleep_for(kWarmUp);
    run->technician->take();
    const double host0 = cpu_seconds(run->desktop.host_pid()), relay0 = cpu_seconds(run->desktop.relay_pid()),
                 xvfb0 = cpu_seconds(run->desktop.xvfb_pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    std::vector<Applied> applied = run->technician->take();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double host = cpu_seconds(run->desktop.host_pid()) - host0,
                 relay = cpu_seconds(run->desktop.relay_pid()) - relay0,
                 xvfb = cpu_seconds(run->desktop.xvfb_pid()) - xvfb0;
    state.SetIterationTime(seconds);

    std::vector<double> latency_ms;
    uint32_t last = 0;
    uint64_t distinct = 0;
    for (const Applied& frame : applied) {
      if (frame.stamp == last) continue;
      last = frame.stamp;
      ++distinct;
      if (auto drawn = run->generator->drawn_at(frame.stamp)) {
        latency_ms.push_back(std::chrono::duration<double, std::milli>(frame.at - *drawn).count());
      }
    }
    const uint64_t bytes = applied.size() > 1 ? applied.back().bytes_so_far - applied.front().bytes_so_far : 0;
    state.counters["fps"] = double(distinct) / seconds;
    state.counters["bytes/frame"] = applied.size() > 1 ? double(bytes) / double(applied.size() - 1) : 0;
    state.counters["p50_ms"] = percentile(latency_ms, 0.5);
    state.counters["p95_ms"] = percentile(latency_ms, 0.95);
    state.counters["host%"] = 100 * host / seconds;
    state.counters["relay%"] = 100 * relay / seconds;
    state.counters["host+relay%"] = 100 * (host + relay) / seconds;
    state.counters["xvfb%"] = 100 * xvfb / seconds;
  }
}
BENCHMARK(BM_DesktopStream)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Connect to the first applied frame, relay road (arg 0) and direct link (arg 1), median of 5.
void BM_ConnectFirstFrame(benchmark::State& state) {
  if (!in_keyring(state)) return;
  quiet_logs();
  const bool direct = state.range(0) == 1;
  Desktop desktop(direct);
  if (!desktop.ready()) return state.SkipWithError(desktop.failure().c_str());
  Generator generator(desktop.display());
  generator.set_mode(Mode::Ui);
  std::string transport;
  for (auto _ : state) {
    for (int attempt = 0;; ++attempt) {
      Technician run(desktop.relay(), desktop.id(), !direct);
      std::optional<Clock::duration> first = run.first_frame();
      if (first) {
        state.SetIterationTime(std::chrono::duration<double>(*first).count());
        transport = run.transport();
        break;
      }
      // The host had not left its last pairing at the relay yet: ask again.
      if (!run.busy() || attempt > 20) return state.SkipWithError("the session ended before its first frame");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  state.SetLabel(transport);
}
BENCHMARK(BM_ConnectFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
