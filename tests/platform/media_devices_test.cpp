#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <thread>

#include "core/media/devices.h"
#include "platform/camera/camera_convert.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/media/device_thread.h"
#include "support/temp_dir.h"

namespace {

namespace media = vantoria_platform::media;
namespace camera = vantoria_platform::camera;
using vantoria_core::CoreError;
using Clock = std::chrono::steady_clock;

constexpr media::DeviceThreadSpec kTestThread{"teste", std::chrono::seconds(10), "o dispositivo de teste não respondeu"};

// ---- The opener and its device thread ------------------------------------------------------

TEST(DeviceThreadTest, RunningDeviceStopsWhenReleased) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto opened = media::open_on_device_thread(kTestThread, [stopped](media::DeviceAnswer& answer, const media::StopFlag& stop) {
    answer.send(vantoria_core::Status{});
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopped->store(true);
  });
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(stopped->load());
  opened.value().reset();  // waits for the thread
  EXPECT_TRUE(stopped->load());
}

TEST(DeviceThreadTest, ErrorAnswerReturnsAfterTheThreadEnded) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto opened = media::open_on_device_thread(kTestThread, [ended](media::DeviceAnswer& answer, const media::StopFlag&) {
    answer.send(CoreError::capture("nenhuma câmera encontrada"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended->store(true);
  });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(vantoria_core::core_error_display(opened.error()), "captura de tela: nenhuma câmera encontrada");
  EXPECT_TRUE(ended->load());
}

// An exception ends this device only, and the opener hears at once, not after the deadline.
TEST(DeviceThreadTest, BodyThatThrowsFailsAtOnceWithTheNoAnswerText) {
  const auto start = Clock::now();
  auto opened = media::open_on_device_thread(kTestThread, [](media::DeviceAnswer&, const media::StopFlag&) {
    throw std::runtime_error("falhou");
  });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text, "o dispositivo de teste não respondeu");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(DeviceThreadTest, LateDeviceIsAbandonedAndClosesAssoonAsItOpens) {
  const media::DeviceThreadSpec quick{"lento", std::chrono::milliseconds(100), "não respondeu"};
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto opened = media::open_on_device_thread(quick, [closed](media::DeviceAnswer& answer, const media::StopFlag& stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    answer.send(vantoria_core::Status{});  // nobody listens any more
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    closed->store(true);
  });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text, "não respondeu");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!closed->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(closed->load());
}

TEST(DeviceThreadTest, NoDevicesFailAtOnceAndReleaseTheCallback) {
  vantoria_core::media::NoMediaDevices none;
  auto held = std::make_shared<int>(0);
  auto microphone = none.open_microphone([held](std::span<const float>, uint32_t, uint16_t) {});
  auto speaker = none.open_speaker([held](std::span<float>, uint32_t, uint16_t) {});
  auto cam = none.open_camera([held](vantoria_core::screen::Frame) {});
  EXPECT_EQ(microphone.error().text, "sem microfone neste modo");
  EXPECT_EQ(speaker.error().text, "sem alto-falante neste modo");
  EXPECT_EQ(cam.error().text, "sem câmera neste modo");
  EXPECT_EQ(held.use_count(), 1);
}

// ---- The camera ----------------------------------------------------------------------------

TEST(CameraTest, WithoutACameraTheOpenSaysSo) {
  vantoria_test::TempDir dev("no-video");
  auto opened = media::open_on_device_thread(media::kCameraThread, [&](media::DeviceAnswer& answer, const media::StopFlag& stop) {
    camera::camera_thread_in(dev.path(), answer, stop, [](vantoria_core::screen::Frame) {});
  });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text, "nenhuma câmera encontrada");
}

TEST(CameraTest, TheNarrowestSizeFromSixHundredFortyWins) {
  struct Case {
    std::vector<uint32_t> widths;
    std::optional<size_t> chosen;
  };
  for (const Case& c : {Case{{1920, 1280, 640, 320}, 2}, Case{{320, 160}, 0}, Case{{160, 320}, 1},
                        Case{{640, 640}, 0}, Case{{}, std::nullopt}}) {
    EXPECT_EQ(camera::choose_camera_width(c.widths), c.chosen);
  }
}

TEST(CameraTest, FailedReadsAreLoggedAtFirstAndEveryFiftiethAndGiveUpAfter200) {
  camera::ReadFailures failures;
  std::vector<uint32_t> logged;
  for (int i = 0; i < 200; ++i) {
    if (failures.add()) logged.push_back(failures.count);
    EXPECT_FALSE(failures.given_up());
  }
  EXPECT_EQ(logged, (std::vector<uint32_t>{1, 50, 100, 150, 200}));
  failures.add();
  EXPECT_TRUE(failures.given_up());
  failures.reset();
  EXPECT_TRUE(failures.add());
}

TEST(CameraTest, StepErrorsNameTheStepAndTheSystemError) {
  EXPECT_EQ(camera::camera_step_error("abrindo", EACCES).text, "câmera (abrindo): Permission denied (13)");
}

std::array<uint8_t, 4> pixel(const vantoria_core::screen::Frame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.data.data() + (uint64_t{y} * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(CameraTest, YuyvBecomesOpaqueBgra) {
  // Two rows of two pixels, the second row padded to 6 bytes: white+black, then red and blue.
  const std::vector<uint8_t> yuyv = {235, 128, 16, 128, 0, 0,  //
                                     81, 90, 41, 240, 0, 0};
  vantoria_core::screen::Frame frame = camera::yuyv_to_bgra(yuyv, 2, 2, 6);
  EXPECT_EQ(pixel(frame, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(frame, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  const auto red = pixel(frame, 0, 1);
  EXPECT_LT(red[0], 10);
  EXPECT_GT(red[2], 240);
  // A buffer too short for the size gives a black picture, not a failure.
  vantoria_core::screen::Frame black = camera::yuyv_to_bgra(std::vector<uint8_t>(3), 2, 2, 4);
  EXPECT_EQ(pixel(black, 1, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

std::vector<uint8_t> jpeg_of(uint32_t width, uint32_t height, std::array<uint8_t, 3> bgr) {
  std::vector<uint8_t> pixels(width * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) std::copy(bgr.begin(), bgr.end(), pixels.begin() + i);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_BGRX, &out,
                        &size, TJSAMP_422, 90, 0),
            0);
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

TEST(CameraTest, MotionJpegBecomesOpaqueBgraOfTheAnnouncedSize) {
  const std::vector<uint8_t> jpeg = jpeg_of(32, 16, {200, 100, 50});
  auto frame = camera::mjpeg_to_bgra(jpeg, 32, 16);
  ASSERT_TRUE(frame.ok());
  const auto p = pixel(*frame, 5, 5);
  EXPECT_NEAR(p[0], 200, 4);
  EXPECT_NEAR(p[1], 100, 4);
  EXPECT_NEAR(p[2], 50, 4);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(camera::mjpeg_to_bgra(jpeg, 32, 8).error().text, "câmera: quadro inválido");
  EXPECT_FALSE(camera::mjpeg_to_bgra(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20), 32, 16).ok());
}

}  // namespace
