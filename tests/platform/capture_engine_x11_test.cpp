// The shared X11 capture engine: pixel conversion, the capture component, the back-end probe,
// servers without shared memory and the exclusion of our own windows.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <mutex>

#include "platform/capture/select.h"
#include "platform/capture/dxgi_capture.h"
#include "platform/capture/gdi_capture.h"
#include "platform/capture/wgc_capture.h"
#include "platform/window/capture_exclusion.h"
#include "platform/capture/capture_component.h"
#include "platform/capture/screen_grabber.h"
#include "x11_test_env.h"

namespace {

using namespace x11_test;
using vantoria_core::CoreError;
using vantoria_core::screen::close_slot;
using vantoria_core::screen::make_frame_slot;
using vantoria_core::screen::slot_closed;
namespace vp = vantoria_platform;
namespace x11 = vantoria_platform::x11;
using vp::window::CaptureAppearance;

TEST(ImageConversion, DropsRowPaddingAndMakesEveryPixelOpaque) {
  // 2 x 2 pixels, rows 12 bytes apart, fourth bytes 0 as the server leaves them.
  const std::vector<uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0, 99, 99, 99, 99,
                                     7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
  const Frame frame = x11::frame_from_image({rows.data(), 2, 2, 12, nullptr});
  EXPECT_EQ(frame.width, 2u);
  EXPECT_EQ(frame.height, 2u);
  EXPECT_EQ(frame.data, (vantoria_core::screen::PixelBytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11,
                                              12, 255}));
}

// Rows of every width from 1 to 11 pixels: wide steps and the pixels left after them alike.
TEST(ImageConversion, EveryWidthKeepsColoursAndSetsAlpha) {
  for (uint32_t width = 1; width <= 11; ++width) {
    const size_t stride = width * 4 + 8;
    std::vector<uint8_t> rows(stride * 2);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 37 + 5);
    const Frame frame = x11::frame_from_image({rows.data(), width, 2, stride, nullptr});
    ASSERT_EQ(frame.data.size(), size_t{width} * 2 * 4);
    for (size_t row = 0; row < 2; ++row) {
      for (size_t i = 0; i < size_t{width} * 4; ++i) {
        const uint8_t want = i % 4 == 3 ? 255 : rows[row * stride + i];
        ASSERT_EQ(frame.data[row * width * 4 + i], want) << "width " << width << " byte " << i;
      }
    }
  }
}

TEST(ImageConversion, PointerIsBlendedPremultipliedAndClippedAtTheEdges) {
  std::vector<uint8_t> picture(3 * 2 * 4, 255);  // 3 x 2 white
  // Row 0: opaque red, half-transparent premultiplied red, fully transparent.
  const unsigned long pointer[] = {0xFFFF0000ul, 0x80800000ul, 0x00000000ul,
                                   0xFF0000FFul, 0xFF0000FFul, 0xFF0000FFul};
  // Placed one pixel to the left: its first column falls outside and is clipped.
  x11::draw_pointer_over(picture.data(), 3, 2, 12, {pointer, 3, 2, -1, 0});
  EXPECT_EQ((std::vector<uint8_t>(picture.begin(), picture.begin() + 12)),
            (std::vector<uint8_t>{127, 127, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ((std::vector<uint8_t>(picture.begin() + 12, picture.end())),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(ImageConversion, BlackRectangleIsClippedToThePicture) {
  std::vector<uint8_t> picture(4 * 3 * 4, 7);
  x11::fill_black(picture.data(), 4, 3, 16, -5, 1, 7, 100);  // columns 0 and 1 of rows 1 and 2
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t expected = (y >= 1 && x <= 1) ? 0 : 7;
      EXPECT_EQ(picture[(y * 4 + x) * 4], expected) << x << "," << y;
    }
  }
}

// Records what the component hands over.
struct Recorder final : x11::FrameHandler {
  struct Seen {
    std::mutex lock;
    std::vector<Frame> frames;
    bool closed = false;
    std::optional<CoreError> fail_with;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  vantoria_core::Status on_frame(const x11::ImageView& image, x11::CaptureControl&) override {
    std::lock_guard lock(seen->lock);
    seen->frames.push_back(x11::frame_from_image(image));
    if (seen->fail_with) return *seen->fail_with;
    return {};
  }
  void on_closed() override {
    std::lock_guard lock(seen->lock);
    seen->closed = true;
  }
};

TEST(CaptureComponent, DrawsNoPointerWhenAskedNotTo) {
  Client client;
  Window green = client.window(300, 300, 100, 100, rgb(0, 255, 0));
  client.set_solid_pointer(green, 0xFFFF, 0, 0);
  client.warp_pointer(320, 320);
  Recorder recorder;
  auto seen = recorder.seen;
  x11::CaptureSettings settings;
  settings.pointer = false;
  auto capture = x11::start_capture(settings, std::make_unique<Recorder>(std::move(recorder)));
  ASSERT_TRUE(capture);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(seen->lock);
    return !seen->frames.empty() && pixel_at(seen->frames.back(), 300, 300) == kGreen;
  }));
  EXPECT_TRUE((*capture)->stop());
  std::lock_guard lock(seen->lock);
  EXPECT_EQ(pixel_at(seen->frames.back(), 322, 322), kGreen);
  XDestroyWindow(client.display(), green);
  XSync(client.display(), False);
}

TEST(CaptureComponent, AFailingHandlerEndsTheCaptureAndStopReportsIt) {
  Recorder recorder;
  recorder.seen->fail_with = CoreError::capture("mapa recusado");
  auto seen = recorder.seen;
  auto capture = x11::start_capture({}, std::make_unique<Recorder>(std::move(recorder)));
  ASSERT_TRUE(capture);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(seen->lock);
    return !seen->frames.empty();
  }));
  Client client;  // a change that must not reach the ended capture
  Window drawn = client.window(0, 0, 30, 30, rgb(1, 2, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = (*capture)->stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CoreError::capture("mapa recusado"));
  std::lock_guard lock(seen->lock);
  EXPECT_EQ(seen->frames.size(), 1u);
  XDestroyWindow(client.display(), drawn);
}

TEST(CaptureComponent, ServerGoingAwayClosesTheSlotThroughTheHandler) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  auto slot = make_frame_slot();
  x11::CaptureSettings settings;
  settings.display_name = server.name();
  auto capture = x11::start_capture(settings, std::make_unique<vp::wgc::WgcFrameHandler>(slot));
  ASSERT_TRUE(capture);
  auto frame = wait_for_frame(*slot, [](const Frame&) { return true; });
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  server.kill();
  EXPECT_TRUE(wait_until([&] { return slot_closed(*slot); }));
  EXPECT_TRUE((*capture)->stop());
}

TEST(CaptureComponent, RefusesABorderItCannotDraw) {
  x11::CaptureSettings settings;
  settings.border_required = true;
  EXPECT_FALSE(x11::start_capture(settings, std::make_unique<Recorder>()));
}

TEST(CaptureChoice, GdiNeedsNoProbeAndTheOthersFollowIt) {
  using vp::CaptureChoice;
  auto is = []<typename T>(const std::unique_ptr<vantoria_core::screen::CaptureBackend>& b, T*) {
    return dynamic_cast<T*>(b.get()) != nullptr;
  };
  ASSERT_TRUE(vp::probe_change_driven_capture());
  EXPECT_TRUE(is(vp::select_capture_backend(CaptureChoice::Gdi), (vp::gdi::GdiCapture*)nullptr));
  EXPECT_TRUE(is(vp::select_capture_backend(CaptureChoice::Dxgi), (vp::dxgi::DxgiCapture*)nullptr));
  EXPECT_TRUE(is(vp::select_capture_backend(CaptureChoice::Automatic), (vp::wgc::WgcCapture*)nullptr));
  EXPECT_TRUE(is(vp::select_capture_backend(CaptureChoice::Wgc), (vp::wgc::WgcCapture*)nullptr));
}

TEST(CaptureChoice, ServerWithoutSharedMemoryGetsPlainCopies) {
  PrivateXvfb server("-extension MIT-SHM");
  ASSERT_TRUE(server.running());
  EXPECT_FALSE(vp::probe_change_driven_capture(server.name().c_str()));
  EXPECT_FALSE(x11::ScreenGrabber::open(server.name().c_str(), /*require_shm=*/true));

  Client client(server.name().c_str());
  client.window(10, 20, 30, 40, rgb(0, 0, 255));
  auto grabber = x11::ScreenGrabber::open(server.name().c_str(), /*require_shm=*/false);
  ASSERT_TRUE(grabber);
  EXPECT_FALSE((*grabber)->uses_shm());
  auto size = (*grabber)->screen_size();
  ASSERT_TRUE(size);
  ASSERT_TRUE((*grabber)->prepare(*size));
  ASSERT_TRUE((*grabber)->grab());
  const Frame frame = x11::frame_from_image((*grabber)->image());
  EXPECT_EQ(frame.width, 640u);
  EXPECT_EQ(pixel_at(frame, 10, 20), kBlue);
  EXPECT_EQ(pixel_at(frame, 39, 59), kBlue);
  EXPECT_NE(pixel_at(frame, 40, 60), kBlue);
}

void set_utf8_title(Client& client, Window window, const std::string& title) {
  Atom name = XInternAtom(client.display(), "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(client.display(), "UTF8_STRING", False);
  XChangeProperty(client.display(), window, name, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XSync(client.display(), False);
}

TEST(OwnWindows, TitledWindowsOfThisThreadAreListedAndPaintedBlack) {
  Client client;
  Window own = client.window(400, 100, 60, 40, rgb(0, 255, 0));
  set_utf8_title(client, own, "Vantoria — cliente");
  Window latin = client.window(500, 100, 60, 40, rgb(0, 255, 0), "Conversa");
  Window untitled = client.window(600, 100, 60, 40, rgb(0, 255, 0));
  Window long_title = client.window(700, 100, 10, 10, rgb(0, 255, 0), std::string(300, 'a').c_str());
  Window foreign = client.window(800, 100, 60, 40, rgb(0, 255, 0), "Outra thread");
  Window neighbour = client.window(900, 100, 60, 40, rgb(0, 0, 255), "Vizinha");
  for (Window w : {own, latin, untitled, long_title}) vp::window::register_own_window(w);
  std::thread([&] { vp::window::register_own_window(foreign); }).join();

  using Listed = std::vector<std::pair<std::string, CaptureAppearance>>;
  const Listed expected = {{"Vantoria — cliente", CaptureAppearance::Black},
                           {"Conversa", CaptureAppearance::Black},
                           {std::string(255, 'a'), CaptureAppearance::Black}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(vp::window::hide_windows_from_capture(), expected);
  const std::string first_log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vp::window::hide_windows_from_capture(), expected);  // again: the same, no change
  const std::string second_log = testing::internal::GetCapturedStdout();
  // Each window painted black is told once, with the fallback's warning.
  const std::string warning = "vantoria_platform::window: " + std::string(vp::window::kBlackFallbackWarning);
  size_t warnings = 0;
  for (size_t at = first_log.find(warning); at != std::string::npos; at = first_log.find(warning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, 3u) << first_log;
  EXPECT_EQ(first_log.find("janela escondida da captura de tela"), std::string::npos) << first_log;
  EXPECT_EQ(second_log.find(warning), std::string::npos) << second_log;
  EXPECT_EQ(vp::window::capture_appearance_name(CaptureAppearance::Black), "Black");
  Listed from_other_thread;
  std::thread([&] { from_other_thread = vp::window::hide_windows_from_capture(); }).join();
  EXPECT_EQ(from_other_thread, (Listed{{"Outra thread", CaptureAppearance::Black}}));

  vp::gdi::GdiCapture backend;
  auto slot = make_frame_slot();
  auto handle = backend.start(slot);
  ASSERT_TRUE(handle);
  auto frame = wait_for_frame(*slot, [](const Frame& f) { return pixel_at(f, 900, 100) == kBlue; });
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel_at(*frame, 400, 100), kBlack);
  EXPECT_EQ(pixel_at(*frame, 459, 139), kBlack);
  EXPECT_EQ(pixel_at(*frame, 500, 100), kBlack);
  EXPECT_EQ(pixel_at(*frame, 600, 100), kGreen);  // untitled: never excluded
  EXPECT_EQ(pixel_at(*frame, 800, 100), kBlack);  // excluded by the other thread's call

  // A destroyed window is forgotten, so that its number cannot black out somebody else's.
  XDestroyWindow(client.display(), own);
  XSync(client.display(), False);
  EXPECT_TRUE(wait_until([&] {
    auto excluded = vp::window::excluded_windows();
    return std::find(excluded.begin(), excluded.end(), own) == excluded.end();
  }));
  close_slot(*slot);
  (*handle)->stop();
  EXPECT_TRUE(wait_until([] { return !thread_running("captura-gdi"); }));
  for (Window w : {latin, untitled, long_title, foreign, neighbour}) {
    XDestroyWindow(client.display(), w);
  }
  XSync(client.display(), False);
}

TEST(OwnWindows, AThreadWithoutWindowsGetsAnEmptyList) {
  std::vector<std::pair<std::string, CaptureAppearance>> listed{{"x", CaptureAppearance::Black}};
  std::thread([&] { listed = vp::window::hide_windows_from_capture(); }).join();
  EXPECT_TRUE(listed.empty());
}

}  // namespace
