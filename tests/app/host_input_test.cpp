#include "core/input/injection_thread.h"

#include "app/host_testing.h"

namespace {

using namespace host_test;
using vantoria_core::input::input_event_is_valid;
using vantoria_core::input::input_injector_thread;
using vantoria_core::input::spawn_injection_thread;
namespace sync = vantoria_core::sync;

TEST(InputEventIsValid, Limits) {
  using wire::KeyCode;
  const std::string at_limit(4096, 'a');
  std::string over_limit = at_limit;
  over_limit.push_back('a');
  std::string multi_byte(4095, 'a');  // 4097 bytes, 4096 characters
  multi_byte.push_back('\xc3');
  multi_byte.push_back('\xa7');
  const std::vector<std::pair<wire::InputEvent, bool>> cases = {
      {wire::MouseMove{65535, 65535}, true},
      {wire::MouseMove{65536, 0}, false},
      {wire::MouseMove{0, 65536}, false},
      {wire::MouseButton{wire::PointerButton::Middle, true}, true},
      {wire::MouseWheel{1000, -1000}, true},
      {wire::MouseWheel{0, 0}, true},
      {wire::MouseWheel{1001, 0}, false},
      {wire::MouseWheel{0, -1001}, false},
      {wire::Key{KeyCode::f(24), {}}, true},
      {wire::Key{KeyCode::f(0), {}}, false},
      {wire::Key{KeyCode::f(25), {}}, false},
      {wire::Key{KeyCode::ch(U'\r'), {true, true, true, true}}, true},
      {wire::Text{at_limit}, true},
      {wire::Text{over_limit}, false},
      {wire::Text{multi_byte}, false},
      {wire::Text{"a\tb\n"}, true},
      {wire::Text{"a\rb"}, false},
      {wire::Text{"\x7f"}, false},
      {wire::Text{"\xc2\x85"}, false},  // U+0085
      {wire::Text{"\xc2\xa0"}, true},   // U+00A0
      {wire::Text{""}, true},
      {wire::Text{"a\xff"}, false},     // not UTF-8
      {wire::SecureAttention{}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(input_event_is_valid(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(InjectionThread, ReportsRefusalsRateLimitedAndRecovers) {
  LogCapture logs;
  auto record = std::make_shared<InjectorRecord>();
  record->refuse = true;
  auto events = sync::make_channel<wire::InputEvent>(256);
  auto blocked = sync::make_watch<bool>(false);
  auto flag = std::move(blocked.rx);
  // A clock the test moves: 6 s pass between the tenth and the eleventh refusal.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  auto clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };

  std::thread thread(input_injector_thread, std::move(events.rx),
                     std::make_unique<RecordingInjector>(record), std::move(blocked.tx), clock);
  const wire::InputEvent click = wire::MouseButton{wire::PointerButton::Left, true};
  auto wait_until = [&](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };

  for (int i = 0; i < 10; ++i) events.tx.blocking_send(click);
  wait_until([&] { return logs.count("falha ao injetar entrada: injeção de entrada: recusado") == 1 && flag.get(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(flag.get());
  now->store(6);
  events.tx.blocking_send(click);
  wait_until([&] { return logs.count("injeção de entrada continua bloqueada: injeção de entrada: recusado") == 1; });
  {
    std::lock_guard<std::mutex> guard(record->lock);
    record->refuse = false;
  }
  events.tx.blocking_send(click);
  wait_until([&] { return !flag.get(); });
  EXPECT_FALSE(flag.get());
  {
    std::lock_guard<std::mutex> guard(record->lock);
    record->refuse = true;
  }
  events.tx.blocking_send(click);
  events.tx.reset();
  thread.join();

  EXPECT_EQ(logs.count("falha ao injetar entrada: injeção de entrada: recusado"), 2u);
  const auto still = logs.fields_of("injeção de entrada continua bloqueada: injeção de entrada: recusado");
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0], (vantoria_app::host::LogFields{{"eventos", "11"}}));
  EXPECT_EQ(logs.fields_of("injeção de entrada voltou a funcionar"),
            (std::vector<vantoria_app::host::LogFields>{{{"bloqueados", "11"}}}));
  EXPECT_EQ(logs.fields_of("sessão terminou com a injeção de entrada bloqueada"),
            (std::vector<vantoria_app::host::LogFields>{{{"eventos", "1"}}}));
  EXPECT_TRUE(flag.is_closed());
  std::lock_guard<std::mutex> guard(record->lock);
  EXPECT_EQ(record->injected.size(), 1u);
  EXPECT_EQ(record->dropped, 1);  // the injector went with the thread
}

TEST(InjectionThread, EveryRefusalWakesTheFlagAgain) {
  auto record = std::make_shared<InjectorRecord>();
  record->refuse = true;
  auto spawned = spawn_injection_thread(recording_injector_factory(record));
  ASSERT_TRUE(spawned.ok());
  auto flag = spawned->injection_blocked;
  const wire::InputEvent click = wire::MouseButton{wire::PointerButton::Left, false};
  for (int round = 0; round < 3; ++round) {
    spawned->events.blocking_send(click);
    EXPECT_TRUE(flag.blocking_changed());
    EXPECT_TRUE(flag.get());
  }
  spawned->events.reset();
  EXPECT_FALSE(flag.blocking_changed());  // the thread ended: closed
}

TEST(InjectionThread, AFailingFactoryStartsNothing) {
  int calls = 0;
  auto spawned = spawn_injection_thread([&]() -> Result<std::unique_ptr<vantoria_core::input::InputInjector>> {
    ++calls;
    return CoreError::input("sem servidor X");
  });
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), CoreError::input("sem servidor X"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
