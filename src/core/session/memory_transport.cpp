#include "core/session/memory_transport.h"

#include "core/sync/queue.h"

namespace vantoria_core::session {
namespace {

class MemoryTransport final : public FrameTransport {
 public:
  MemoryTransport(sync::UnboundedSender<Bytes> outgoing, sync::Receiver<Bytes> incoming)
      : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)) {}

  asio::awaitable<Status> send_frame(ByteView frame) override {
    if (!outgoing_.send(Bytes(frame.begin(), frame.end()))) co_return CoreError::closed();
    co_return Status{};
  }

  asio::awaitable<Result<Bytes>> recv_frame() override {
    std::optional<Bytes> frame = co_await incoming_.recv();
    if (!frame) co_return CoreError::closed();
    co_return std::move(*frame);
  }

  void close() {
    outgoing_.reset();
    incoming_.reset();
  }

 private:
  sync::UnboundedSender<Bytes> outgoing_;
  sync::Receiver<Bytes> incoming_;
};

}  // namespace

MemoryTransportPair make_memory_transport_pair() {
  auto first_to_second = sync::make_unbounded_channel<Bytes>();
  auto second_to_first = sync::make_unbounded_channel<Bytes>();
  return {
      std::make_unique<MemoryTransport>(std::move(first_to_second.tx), std::move(second_to_first.rx)),
      std::make_unique<MemoryTransport>(std::move(second_to_first.tx), std::move(first_to_second.rx)),
  };
}

void close_memory_transport(FrameTransport& end) { static_cast<MemoryTransport&>(end).close(); }

}  // namespace vantoria_core::session
