#include "platform/media/device_thread.h"

#include <exception>

#include "core/log/log.h"
#include "platform/thread/named_thread.h"

namespace vantoria_platform::media {

namespace sync = vantoria_core::sync;
namespace log = vantoria_core::log;
using vantoria_core::CoreError;

namespace {

constexpr std::string_view kLogTarget = "vantoria_platform::media";
constexpr std::chrono::milliseconds kAnswerPoll{5};

// Releasing it raises the stop flag and waits until the device thread has closed the device.
class DeviceThreadStream final : public vantoria_core::media::MediaStream {
 public:
  DeviceThreadStream(StopFlag stop, std::thread thread) : stop_(std::move(stop)), thread_(std::move(thread)) {}
  ~DeviceThreadStream() override {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  StopFlag stop_;
  std::thread thread_;
};

// An exception ends this device only. Before the answer, the opener sees no answer.
void run_body(const char* name, const DeviceBody& body, DeviceAnswer& answer, const StopFlag& stop) {
  try {
    body(answer, stop);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, std::string("falha no dispositivo ") + name + ": " + e.what());
  } catch (...) {
    log::warn(kLogTarget, std::string("falha no dispositivo ") + name + ": falha desconhecida");
  }
}

}  // namespace

Result<MediaStreamHandle> open_on_device_thread(const DeviceThreadSpec& spec, DeviceBody body) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto answer = sync::make_oneshot<vantoria_core::Status>();
  auto thread_answer = std::make_shared<DeviceAnswer>(std::move(answer.tx));
  const char* name = spec.thread_name;
  auto started = vantoria_platform::start_named_thread_with(
      name, [name, body = std::move(body), thread_answer, stop]() mutable {
        run_body(name, body, *thread_answer, stop);
        thread_answer->reset();
        body = nullptr;  // the callback goes with the body, before the thread ends
      });
  if (auto* failure = std::get_if<std::string>(&started)) {
    return CoreError::make_io(vantoria_core::IoError::with_message(*failure));
  }
  std::thread thread = std::move(std::get<std::thread>(started));
  thread_answer.reset();  // the thread holds the only sender now

  const auto deadline = std::chrono::steady_clock::now() + spec.deadline;
  auto outcome = answer.rx.try_recv();
  while (!outcome && outcome.error() == sync::TryRecvError::Empty && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kAnswerPoll);
    outcome = answer.rx.try_recv();
  }
  answer.rx.reset();
  if (outcome && outcome->ok()) {
    return MediaStreamHandle(std::make_unique<DeviceThreadStream>(std::move(stop), std::move(thread)));
  }
  if (outcome) {
    thread.join();
    return std::move(*outcome).error();
  }
  // No answer in time, or the body ended without one: the thread goes on alone and closes
  // whatever it opens.
  stop->store(true);
  thread.detach();
  return CoreError::capture(spec.no_answer_text);
}

}  // namespace vantoria_platform::media
