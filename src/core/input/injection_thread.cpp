#include "core/input/injection_thread.h"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "core/log/log.h"
#include "core/wire/utf8.h"

namespace vantoria_core::input {

namespace {

constexpr std::chrono::seconds kBlockedReportInterval{5};

std::mutex observer_lock;
InputLogObserver observer;

constexpr std::string_view kLogTarget = "vantoria_core::input";

// Every line of this module carries at most one field.
void log_warn(const std::string& message, const InputLogFields& fields = {}) {
  {
    std::lock_guard<std::mutex> lock(observer_lock);
    if (observer) observer(message, fields);
  }
  if (fields.empty()) {
    log::warn(kLogTarget, message);
  } else {
    log::warn(kLogTarget, message, {log::Field(fields[0].first, fields[0].second)});
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool text_is_valid(const std::string& text) {
  if (text.size() > kMaxTextBytes) return false;
  ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    const size_t length = wire::decode_utf8_char(bytes, c);
    if (length == 0) return false;
    if (is_control(c) && c != U'\t' && c != U'\n') return false;
    bytes = bytes.subspan(length);
  }
  return true;
}

bool wheel_in_range(int32_t delta) {
  return delta >= -kMaxWheelMagnitude && delta <= kMaxWheelMagnitude;
}

}  // namespace

bool input_event_is_valid(const wire::InputEvent& event) {
  if (const auto* move = std::get_if<wire::MouseMove>(&event)) {
    return move->x <= kMaxPointerCoordinate && move->y <= kMaxPointerCoordinate;
  }
  if (const auto* wheel = std::get_if<wire::MouseWheel>(&event)) {
    return wheel_in_range(wheel->dx) && wheel_in_range(wheel->dy);
  }
  if (const auto* key = std::get_if<wire::Key>(&event)) {
    if (key->key.kind != wire::KeyCode::Kind::F) return true;
    return key->key.function_number >= 1 && key->key.function_number <= kMaxFunctionKey;
  }
  if (const auto* text = std::get_if<wire::Text>(&event)) return text_is_valid(text->text);
  return true;  // MouseButton, SecureAttention
}

void input_injector_thread(sync::Receiver<wire::InputEvent> events,
                           std::unique_ptr<InputInjector> injector,
                           sync::WatchSender<bool> injection_blocked, InjectionClock now) {
  uint64_t failures = 0;
  auto last_report = now();
  while (std::optional<wire::InputEvent> event = events.blocking_recv()) {
    Status injected = injector->inject_event(*event);
    if (!injected.ok()) {
      ++failures;
      injection_blocked.send(true);
      const std::string text = core_error_display(injected.error());
      if (failures == 1) {
        log_warn("falha ao injetar entrada: " + text);
        last_report = now();
      } else if (now() - last_report >= kBlockedReportInterval) {
        log_warn("injeção de entrada continua bloqueada: " + text,
                 {{"eventos", std::to_string(failures)}});
        last_report = now();
      }
    } else if (failures > 0) {
      log_warn("injeção de entrada voltou a funcionar", {{"bloqueados", std::to_string(failures)}});
      failures = 0;
      injection_blocked.send(false);
    }
  }
  if (failures > 0) {
    log_warn("sessão terminou com a injeção de entrada bloqueada",
             {{"eventos", std::to_string(failures)}});
  }
  injector.reset();  // releases every key still held
  injection_blocked.reset();
}

Result<InjectionThread> spawn_injection_thread(const InjectorFactory& factory) {
  Result<std::unique_ptr<InputInjector>> made = factory();
  if (!made.ok()) return std::move(made).error();
  auto queue = sync::make_channel<wire::InputEvent>(kInjectionQueueCapacity);
  auto blocked = sync::make_watch<bool>(false);
  InjectionThread handles{std::move(queue.tx), std::move(blocked.rx)};
  try {
    std::thread thread([rx = std::move(queue.rx), injector = std::move(made).value(),
                        tx = std::move(blocked.tx)]() mutable {
      pthread_setname_np(pthread_self(), "injecao-entrada");
      input_injector_thread(std::move(rx), std::move(injector), std::move(tx));
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return CoreError::input("thread de injeção: " + std::string(e.what()));
  }
  return handles;
}

void set_input_log_observer(InputLogObserver next) {
  std::lock_guard<std::mutex> lock(observer_lock);
  observer = std::move(next);
}

}  // namespace vantoria_core::input
