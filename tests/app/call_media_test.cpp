#include <gtest/gtest.h>

#include <thread>

#include "app/call/call_messages.h"
#include "app/call_testing.h"
#include "core/media/adpcm.h"
#include "core/media/fake_devices.h"
#include "core/media/video.h"

namespace {

using namespace call_test;
using wire::Message;
using Clock = std::chrono::steady_clock;

// The first `count` media messages, taken as they come (the queue holds 12); fewer only when
// they take longer than a hang bound.
std::vector<Message> collect_media(call::MessageReceiver& media, size_t count) {
  std::vector<Message> out;
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (out.size() < count && Clock::now() < end) {
    while (out.size() < count) {
      auto item = media.try_recv();
      if (!item) break;
      out.push_back(std::move(*item));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

TEST(CallMediaTest, MicrophoneSendsNumberedBlocksOf40ms) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), true);
  ASSERT_EQ(call::set_microphone(*attached.state, true), std::nullopt);
  std::vector<Message> sent = collect_media(attached.queues.media, 5);
  ASSERT_EQ(sent.size(), 5u);
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& chunk = std::get<wire::AudioChunk>(sent[i]);
    EXPECT_EQ(chunk.seq, i + 1);
    EXPECT_EQ(chunk.codec, wire::AudioCodec::ImaAdpcm16k);
    EXPECT_EQ(chunk.data.size(), 326u);
  }
  EXPECT_NEAR(call::call_snapshot(*attached.state).mic_level, 0.5f, 0.02f);
  ASSERT_EQ(call::set_microphone(*attached.state, false), std::nullopt);
  EXPECT_EQ(call::call_snapshot(*attached.state).mic_level, 0.0f);
}

TEST(CallMediaTest, CameraSendsSmallPicturesAtMostTenASecond) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), false);
  ASSERT_EQ(call::set_camera(*attached.state, true), std::nullopt);
  // At most ten a second: six pictures span at least half a second, however slow the machine.
  const auto start = Clock::now();
  std::vector<Message> sent = collect_media(attached.queues.media, 6);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& picture = std::get<wire::VideoFrame>(sent[i]);
    EXPECT_EQ(picture.seq, i + 1);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_TRUE(media::decode_video_frame(picture).ok());
  }
  uint64_t seen = 0;
  call::FrameChange preview = call::take_local_frame_if_changed(*attached.state, seen);
  ASSERT_TRUE(std::holds_alternative<call::Frame>(preview));
  EXPECT_EQ(std::get<call::Frame>(preview).width, 320u);
  ASSERT_EQ(call::set_camera(*attached.state, false), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<call::FrameCleared>(call::take_local_frame_if_changed(*attached.state, seen)));
}

wire::VideoFrame encoded_picture() {
  media::CameraFrameEncoder encoder;
  return media::encode_video_frame(encoder, media::fake_camera_picture(0), media::CameraClock::now())->message;
}

TEST(CallMediaTest, PeerPicturesAreHandedOverOnceAndClearedWithTheCamera) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), false);
  call::CallState& state = *attached.state;
  call::handle_call_message(state, Message{wire::MediaState{false, false}});
  call::handle_call_message(state, Message{encoded_picture()});
  EXPECT_TRUE(call::call_snapshot(state).peer_media.cam);  // turned on by the picture, without a note
  EXPECT_TRUE(notes_of(state).empty());
  uint64_t seen = 0;
  EXPECT_TRUE(std::holds_alternative<call::Frame>(call::take_remote_frame_if_changed(state, seen)));
  EXPECT_TRUE(std::holds_alternative<call::FrameUnchanged>(call::take_remote_frame_if_changed(state, seen)));
  call::handle_call_message(state, Message{wire::MediaState{false, false}});
  EXPECT_TRUE(std::holds_alternative<call::FrameCleared>(call::take_remote_frame_if_changed(state, seen)));

  wire::VideoFrame wrong = encoded_picture();
  wrong.height = 180;  // a 320x240 JPEG announced as 320x180
  call::handle_call_message(state, Message{wrong});
  EXPECT_TRUE(std::holds_alternative<call::FrameCleared>(call::take_remote_frame_if_changed(state, seen)));
}

wire::AudioChunk silent_chunk(uint32_t seq) {
  media::AdpcmState adpcm;
  std::vector<int16_t> samples(640, 0);
  return wire::AudioChunk{seq, wire::AudioCodec::ImaAdpcm16k, media::ima_adpcm_encode(adpcm, samples)};
}

bool speaker_open(call::CallState& state) {
  call::CallLock fields(state);
  return fields->speaker_stream != nullptr;
}

size_t mixer_samples(call::CallState& state) {
  std::lock_guard<std::mutex> lock(state.mixer->lock);
  return state.mixer->sources[0].queue.size();
}

TEST(CallMediaTest, SpeakerOpensOnceAndAFailureIsNotRetriedUntilTheMicGoesOff) {
  auto devices = std::make_shared<CountingDevices>();
  AttachedCall attached(devices, false);
  call::CallState& state = *attached.state;
  for (uint32_t seq = 1; seq <= 3; ++seq) call::handle_call_message(state, Message{silent_chunk(seq)});
  EXPECT_TRUE(eventually([&] { return speaker_open(state); }));
  EXPECT_EQ(devices->counters->opened.load(), 1);
  call::handle_call_message(state, Message{wire::MediaState{false, false}});
  EXPECT_EQ(devices->counters->closed.load(), 1);
  call::handle_call_message(state, Message{silent_chunk(1)});  // the peer's microphone again
  EXPECT_TRUE(eventually([&] { return devices->counters->opened.load() == 2; }));

  AttachedCall without(std::make_shared<media::NoMediaDevices>(), false);
  call::handle_call_message(*without.state, Message{silent_chunk(1)});
  EXPECT_TRUE(eventually([&] { return speaker_open(*without.state); }));  // the inert stand-in
  call::handle_call_message(*without.state, Message{silent_chunk(2)});
  EXPECT_EQ(call::call_snapshot(*without.state).device_error,
            "alto-falante: sem alto-falante neste modo");
}

// Opening a speaker can take seconds: the session's message handling does not wait for it, and
// the audio that arrives meanwhile waits in the mixer.
TEST(CallMediaTest, SpeakerOpensWithoutHoldingUpTheSession) {
  auto devices = std::make_shared<CountingDevices>();
  devices->hold_opens();
  AttachedCall attached(devices, false);
  call::CallState& state = *attached.state;
  call::handle_call_message(state, Message{silent_chunk(1)});
  ASSERT_TRUE(devices->wait_for_waiting_open());
  call::handle_call_message(state, Message{silent_chunk(2)});
  EXPECT_EQ(mixer_samples(state), 1280u);
  EXPECT_FALSE(speaker_open(state));
  devices->release_opens();
  EXPECT_TRUE(eventually([&] { return speaker_open(state); }));
  EXPECT_EQ(devices->counters->opened.load(), 1);
}

wire::VideoFrame picture_numbered(uint32_t seq) {
  wire::VideoFrame picture = encoded_picture();
  picture.seq = seq;
  return picture;
}

// Pictures and audio queued before the peer switched its camera and microphone off arrive after
// the MediaState that says so (another queue): they switch nothing back on. A restarted run (its
// numbers begin again) is the peer's device on again.
TEST(CallMediaTest, MediaSentBeforeAnOffDoesNotSwitchTheDeviceBackOn) {
  auto devices = std::make_shared<CountingDevices>();
  AttachedCall attached(devices, false);
  call::CallState& state = *attached.state;
  call::handle_call_message(state, Message{wire::MediaState{true, true}});
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    call::handle_call_message(state, Message{picture_numbered(seq)});
    call::handle_call_message(state, Message{silent_chunk(seq)});
  }
  ASSERT_TRUE(eventually([&] { return speaker_open(state); }));
  call::handle_call_message(state, Message{wire::MediaState{false, false}});
  call::handle_call_message(state, Message{picture_numbered(4)});
  call::handle_call_message(state, Message{silent_chunk(4)});
  uint64_t seen = 0;
  EXPECT_EQ(call::call_snapshot(state).peer_media, (call::PeerMedia{false, false}));
  EXPECT_TRUE(std::holds_alternative<call::FrameCleared>(call::take_remote_frame_if_changed(state, seen)));
  EXPECT_FALSE(speaker_open(state));
  EXPECT_EQ(mixer_samples(state), 0u);

  call::handle_call_message(state, Message{picture_numbered(1)});
  call::handle_call_message(state, Message{silent_chunk(1)});
  EXPECT_TRUE(call::call_snapshot(state).peer_media.cam);
  EXPECT_TRUE(std::holds_alternative<call::Frame>(call::take_remote_frame_if_changed(state, seen)));
  EXPECT_TRUE(eventually([&] { return devices->counters->opened.load() == 2; }));
}

TEST(CallMediaTest, AudioChunkSizeLimit) {
  AttachedCall attached(std::make_shared<CountingDevices>(), false);
  wire::AudioChunk largest;
  largest.data.assign(2006, 0);
  largest.data[0] = 0xA0;  // n = 4000
  largest.data[1] = 0x0F;
  call::handle_call_message(*attached.state, Message{largest});
  wire::AudioChunk too_large = largest;
  too_large.data.push_back(0);
  call::handle_call_message(*attached.state, Message{too_large});
  std::lock_guard<std::mutex> lock(attached.state->mixer->lock);
  EXPECT_EQ(attached.state->mixer->sources[0].queue.size(), 4000u);
}

}  // namespace
