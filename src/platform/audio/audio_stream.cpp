#include "platform/audio/audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <utility>
#include <thread>

#include <portaudio.h>

#include "core/log/log.h"

namespace vantoria_platform::audio {

namespace log = vantoria_core::log;
using vantoria_core::CoreError;
using vantoria_core::Status;

namespace {

constexpr std::string_view kLogTarget = "vantoria_platform::audio";
constexpr std::chrono::milliseconds kStopPoll{200};
// PortAudio over ALSA's pulse plugin can stop calling back for good while the stream still
// reports itself active (seen on a loaded machine: the call's sound gone for the rest of the
// session). A stream silent this long is opened anew; starting takes up to about 1.5 s.
constexpr std::chrono::seconds kStallLimit{3};
// The device buffer the speaker asks for. ALSA's default device offers about 35 ms, which a
// loaded machine does not always refill in time; each underrun then tears down the sound
// server's stream (ALSA's pulse plugin) and the sound stops for up to seconds. Call audio already
// waits 100 ms in the mixer; this much more keeps the speaker fed through the stalls of a busy
// machine.
constexpr double kMinOutputLatency = 0.2;  // seconds

// A latency the user set for the sound server's clients wins: the server then keeps less than
// our buffer would hold, and a device period longer than that is never asked for (no sound).
double output_latency(const PaDeviceInfo& info) {
  if (std::getenv("PULSE_LATENCY_MSEC") != nullptr) return info.defaultHighOutputLatency;
  return std::max(info.defaultHighOutputLatency, kMinOutputLatency);
}
// PortAudio's set-up and tear-down are not safe from two threads at once.
std::mutex g_portaudio_lock;

// The words of one direction's texts.
struct Direction {
  bool output;
  const char* none_text;     // no default device
  const char* device_word;   // config unreadable
  const char* opened_text;   // INFO once the configuration is known
  const char* open_prefix;   // building the stream failed
  const char* error_prefix;  // the stream failed while running
  const char* stalled_text;  // the library stopped calling back
};

constexpr Direction kSpeaker{true, "nenhum alto-falante encontrado", "alto-falante", "alto-falante aberto",
                             "abrindo o alto-falante: ", "erro no alto-falante: ",
                             "o alto-falante parou; reabrindo"};
constexpr Direction kMicrophone{false, "nenhum microfone encontrado", "microfone", "microfone aberto",
                                "abrindo o microfone: ", "erro no microfone: ",
                                "o microfone parou; reabrindo"};

// What the library's stream thread calls; owns the device callback.
struct StreamContext {
  std::atomic<uint64_t> calls{0};  // how often the library called back: the stall watch
  std::atomic<bool> failed{false};  // the callback threw: the device ended on purpose
  SpeakerCallback speaker;
  MicrophoneCallback microphone;
  uint32_t rate = 0;
  uint16_t channels = 0;
  const Direction* direction = nullptr;
};

int stream_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
  auto* context = static_cast<StreamContext*>(user);
  context->calls.fetch_add(1, std::memory_order_relaxed);
  const size_t count = static_cast<size_t>(frames) * context->channels;
  try {
    if (context->direction->output) {
      std::span<float> out(static_cast<float*>(output), count);
      context->speaker(out, context->rate, context->channels);
    } else if (input != nullptr) {
      std::span<const float> in(static_cast<const float*>(input), count);
      context->microphone(in, context->rate, context->channels);
    }
    return paContinue;
  } catch (const std::exception& e) {
    // Nothing may unwind through the library: this device ends, the program goes on.
    log::warn(kLogTarget, std::string(context->direction->error_prefix) + e.what());
    context->failed.store(true);
    return paAbort;
  }
}

// Initialises the library for as long as it lives.
class Library {
 public:
  Library() {
    std::lock_guard<std::mutex> lock(g_portaudio_lock);
    error_ = Pa_Initialize();
  }
  ~Library() {
    std::lock_guard<std::mutex> lock(g_portaudio_lock);
    if (error_ == paNoError) Pa_Terminate();
  }
  PaError error() const { return error_; }

 private:
  PaError error_ = paNoError;
};

// A built stream, closed when released.
class Stream {
 public:
  ~Stream() { close(); }
  void close() {
    if (stream_ == nullptr) return;
    Pa_AbortStream(stream_);
    std::lock_guard<std::mutex> lock(g_portaudio_lock);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }
  PaStream** out() { return &stream_; }
  PaStream* get() const { return stream_; }

 private:
  PaStream* stream_ = nullptr;
};

Status open_stream(const Direction& direction, StreamContext& context, Stream& stream) {
  const PaDeviceIndex device = direction.output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
  if (device == paNoDevice) return CoreError::capture(direction.none_text);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  const int max_channels = info == nullptr ? 0 : (direction.output ? info->maxOutputChannels : info->maxInputChannels);
  if (info == nullptr || max_channels < 1 || info->defaultSampleRate < 1.0) {
    return CoreError::capture(std::string(direction.device_word) + ": configuração padrão indisponível");
  }
  context.rate = static_cast<uint32_t>(info->defaultSampleRate);
  // The ALSA default device offers dozens of channels; speech needs at most two.
  context.channels = static_cast<uint16_t>(std::min(max_channels, 2));
  context.direction = &direction;
  log::info(kLogTarget, direction.opened_text,
            {{"rate", context.rate}, {"channels", context.channels}, {"format", "F32"}});

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = context.channels;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = direction.output ? output_latency(*info) : info->defaultHighInputLatency;
  PaError opened = paNoError;
  {
    std::lock_guard<std::mutex> lock(g_portaudio_lock);
    opened = Pa_OpenStream(stream.out(), direction.output ? nullptr : &params, direction.output ? &params : nullptr,
                           context.rate, paFramesPerBufferUnspecified, paNoFlag, stream_callback, &context);
  }
  if (opened != paNoError) {
    *stream.out() = nullptr;
    return CoreError::capture(std::string(direction.open_prefix) + Pa_GetErrorText(opened));
  }
  return {};
}

// Opens the default device and starts it calling back.
Status start_stream(const Direction& direction, StreamContext& context, Stream& stream) {
  Status opened = open_stream(direction, context, stream);
  if (!opened.ok()) return opened;
  const PaError started = Pa_StartStream(stream.get());
  if (started != paNoError) {
    stream.close();
    return CoreError::capture(std::string("iniciando o fluxo de áudio: ") + Pa_GetErrorText(started));
  }
  return {};
}

// Runs until the stop flag, opening the stream anew whenever it stops calling back. Each kind
// of trouble is logged once.
void watch_stream(const Direction& direction, const StopFlag& stop, StreamContext& context, Stream& stream) {
  using Clock = std::chrono::steady_clock;
  uint64_t seen = context.calls.load();
  Clock::time_point progress = Clock::now();
  bool stall_reported = false;
  bool reopen_reported = false;
  while (!stop->load()) {
    std::this_thread::sleep_for(kStopPoll);
    const uint64_t calls = context.calls.load();
    if (calls != seen || Clock::now() - progress < kStallLimit || context.failed.load()) {
      if (calls != seen) progress = Clock::now();
      seen = calls;
      continue;
    }
    if (!std::exchange(stall_reported, true)) log::warn(kLogTarget, direction.stalled_text);
    stream.close();
    Status reopened = start_stream(direction, context, stream);
    if (!reopened.ok() && !std::exchange(reopen_reported, true)) {
      log::warn(kLogTarget, vantoria_core::core_error_display(reopened.error()));
    }
    progress = Clock::now();
  }
}

void run_stream(const Direction& direction, DeviceAnswer& answer, const StopFlag& stop, StreamContext& context) {
  Library library;
  if (library.error() != paNoError) {
    answer.send(CoreError::capture(std::string(direction.open_prefix) + Pa_GetErrorText(library.error())));
    return;
  }
  Stream stream;
  Status started = start_stream(direction, context, stream);
  const bool ok = started.ok();
  answer.send(std::move(started));  // an opener that gave up no longer listens: the flag is set already
  if (ok) watch_stream(direction, stop, context, stream);
}

}  // namespace

void speaker_stream_thread(DeviceAnswer& answer, const StopFlag& stop, SpeakerCallback callback) {
  StreamContext context;
  context.speaker = std::move(callback);
  run_stream(kSpeaker, answer, stop, context);
}

void microphone_stream_thread(DeviceAnswer& answer, const StopFlag& stop, MicrophoneCallback callback) {
  StreamContext context;
  context.microphone = std::move(callback);
  run_stream(kMicrophone, answer, stop, context);
}

}  // namespace vantoria_platform::audio
