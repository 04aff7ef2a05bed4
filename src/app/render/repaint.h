#pragma once
// Asking a window to draw again, from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vantoria_app::render {

// What a due request asks of the window: a frame a timer chose (the next comes by itself), or a
// change to settle (a worker's result, input handled elsewhere).
enum class RepaintKind : uint8_t { None, Tick, Settle };

// The window's pending repaint request. The runner owns one per window and wakes its event
// loop when a request arrives; once the window is gone requests are ignored.
class RepaintSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Marks the window to be drawn at `when` (the earliest request wins) and wakes its loop; a
  // `tick` is a timer's frame, which needs no settling.
  void request(Clock::time_point when, bool tick = false);

  // Runner side: the earliest requested time, if any.
  std::optional<Clock::time_point> deadline() const;
  // Runner side: what was asked (and the request is cleared) when a requested time has come.
  RepaintKind take_due(Clock::time_point now);

  // Runner side: from now on requests wake the window's loop; `close` ends that.
  void attach();
  void close();

  // Test side: waits (bounded) until a request is pending; true when one is.
  bool wait_for_request(std::chrono::milliseconds limit);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> deadline_;
  bool settle_ = false;  // some pending request was not a timer's
  bool attached_ = false;
};

// A thread-safe, copyable way to ask a window to repaint. Keeps the window's signal alive;
// calling it after the window has closed does nothing. An empty handle does nothing either.
class RepaintHandle {
 public:
  RepaintHandle() = default;
  explicit RepaintHandle(std::shared_ptr<RepaintSignal> signal) : signal_(std::move(signal)) {}

  void request_repaint() const;
  // A timer's frame: drawn once at its time, without the frames that settle a change.
  void request_repaint_after(std::chrono::milliseconds delay) const;
  void operator()() const { request_repaint(); }  // usable as a plain callback

  explicit operator bool() const { return signal_ != nullptr; }

 private:
  std::shared_ptr<RepaintSignal> signal_;
};

}  // namespace vantoria_app::render
