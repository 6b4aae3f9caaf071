// Cost of the runtime's hand-off paths: a channel send and receive on one thread, and a
// round trip between two threads that sleep on wakers.
#include <benchmark/benchmark.h>

#include <thread>

#include "base/runtime/channel.hpp"

namespace {

void BM_ChannelSendRecv(benchmark::State& state) {
  auto [tx, rx] = base::Channel<int>::create();
  base::Waker waker;
  rx.set_waker(waker);
  for (auto _ : state) {
    (void)tx.send(1);
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_ChannelSendRecv);

void BM_ChannelRoundTripBetweenThreads(benchmark::State& state) {
  auto [to_echo, echo_in] = base::Channel<int>::create();
  auto [echo_out, back] = base::Channel<int>::create();
  std::thread echo([rx = std::move(echo_in), tx = std::move(echo_out)]() mutable {
    base::Waker waker;
    rx.set_waker(waker);
    while (true) {
      if (auto v = rx.try_recv()) {
        (void)tx.send(*v);
      } else if (rx.closed()) {
        return;
      } else {
        waker.wait();
      }
    }
  });
  base::Waker waker;
  back.set_waker(waker);
  for (auto _ : state) {
    (void)to_echo.send(1);
    while (!back.try_recv()) waker.wait();
  }
  { auto drop = std::move(to_echo); }
  echo.join();
}
BENCHMARK(BM_ChannelRoundTripBetweenThreads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
