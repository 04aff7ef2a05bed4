#include "app/player/speaker_opener.h"

#include <system_error>

#include "core/media/audio_path.h"

namespace vantoria_app::player {

namespace media = vantoria_core::media;

SpeakerOpener::~SpeakerOpener() {
  if (!thread_.joinable()) return;
  bool done = false;
  {
    std::unique_lock<std::mutex> guard(slot_->lock);
    done = slot_->ended.wait_for(guard, kCloseWait, [&] { return slot_->done; });
  }
  if (done) {
    thread_.join();
  } else {
    thread_.detach();  // the slot it holds is the last: a late stream closes when the thread ends
  }
}

void SpeakerOpener::start(std::shared_ptr<media::MediaDevices> devices,
                          std::shared_ptr<media::AudioMixer> mixer, render::RepaintHandle repaint) {
  if (started_) return;
  started_ = true;
  try {
  thread_ = std::thread([slot = slot_, devices = std::move(devices), mixer = std::move(mixer),
                         repaint = std::move(repaint)] {
    auto feed = std::make_shared<media::SpeakerFeed>(mixer);
    auto opened = devices->open_speaker([feed](std::span<float> out, uint32_t rate, uint16_t channels) {
      media::fill_speaker_from_mixer(*feed, out, rate, channels);
    });
    {
      std::lock_guard<std::mutex> guard(slot->lock);
      slot->answer = std::move(opened);
      slot->done = true;
    }
    slot->ended.notify_all();
    if (repaint) repaint.request_repaint();
  });
  } catch (const std::system_error& error) {
    std::lock_guard<std::mutex> guard(slot_->lock);
    slot_->answer = vantoria_core::CoreError::make_io(error.code());
  }
}

std::optional<vantoria_core::Result<media::MediaStreamHandle>> SpeakerOpener::take() {
  std::optional<vantoria_core::Result<media::MediaStreamHandle>> answer;
  {
    std::lock_guard<std::mutex> guard(slot_->lock);
    answer.swap(slot_->answer);
  }
  if (answer && thread_.joinable()) thread_.join();  // it has stored its answer: it is ending
  return answer;
}

}  // namespace vantoria_app::player
