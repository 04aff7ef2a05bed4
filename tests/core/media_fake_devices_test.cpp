#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include "core/media/fake_devices.h"

namespace {

using namespace vantoria_core::media;

std::array<uint8_t, 4> pixel(const vantoria_core::screen::Frame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.data.data() + (uint64_t{y} * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(FakeDevicesTest, CameraDrawsMovingBars) {
  const auto first = fake_camera_picture(0);
  EXPECT_EQ(first.data.size(), 1228800u);
  EXPECT_EQ(pixel(first, 0, 0), (std::array<uint8_t, 4>{0, 60, 200, 255}));
  EXPECT_EQ(pixel(first, 40, 0), (std::array<uint8_t, 4>{40, 0, 90, 255}));
  EXPECT_EQ(pixel(first, 80, 0), (std::array<uint8_t, 4>{220, 200, 0, 255}));
  EXPECT_EQ(pixel(first, 0, 479), (std::array<uint8_t, 4>{254, 60, 200, 255}));
  const auto second = fake_camera_picture(1);
  EXPECT_EQ(pixel(second, 32, 0), (std::array<uint8_t, 4>{40, 0, 90, 255}));
  EXPECT_EQ(pixel(second, 31, 0)[1], 60);
  for (size_t i = 3; i < second.data.size(); i += 4) ASSERT_EQ(second.data[i], 255);
}

TEST(FakeDevicesTest, MicrophoneToneRunsOnAcrossBlocks) {
  std::vector<float> block(960);
  fake_microphone_block(0, block);
  EXPECT_EQ(block[0], 0.0f);
  fake_microphone_block(1, block);
  const float k = 960.0f;
  EXPECT_EQ(block[0], 0.5f * std::sin(k * 440.0f * 6.2831855f / 48000.0f));
}

TEST(FakeDevicesTest, DevicesCallBackAndStopAtOnce) {
  FakeMediaDevices devices;
  std::promise<std::pair<uint32_t, uint16_t>> mic_format;
  std::atomic<bool> told{false};
  auto microphone = devices.open_microphone([&](std::span<const float> samples, uint32_t rate, uint16_t channels) {
    EXPECT_EQ(samples.size(), 960u);
    if (!told.exchange(true)) mic_format.set_value({rate, channels});
  });
  ASSERT_TRUE(microphone.ok());
  auto format = mic_format.get_future();
  ASSERT_EQ(format.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(format.get(), (std::pair<uint32_t, uint16_t>{48000, 1}));

  std::atomic<int> fills{0};
  auto speaker = devices.open_speaker([&](std::span<float> out, uint32_t, uint16_t channels) {
    EXPECT_EQ(out.size(), 1920u);
    EXPECT_EQ(channels, 2);
    std::fill(out.begin(), out.end(), 0.25f);
    fills.fetch_add(1);
  });
  ASSERT_TRUE(speaker.ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fills.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto released = std::chrono::steady_clock::now();
  speaker.value().reset();
  microphone.value().reset();
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // at most one more cycle
  std::lock_guard<std::mutex> lock(devices.speaker_level->lock);
  EXPECT_GE(devices.speaker_level->value, 960.0);
  EXPECT_EQ(std::fmod(devices.speaker_level->value, 480.0), 0.0);
}

}  // namespace
