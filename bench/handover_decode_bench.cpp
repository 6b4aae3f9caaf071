// What reading one second-launch message costs the event loop: a genuine one, one at the argument
// bound, and a hostile megabyte of one-character arguments. Target: the hostile one is refused in
// less time than the one at the bound takes to be read.
#include "gtk/instance_socket.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace korvel::linux_desktop;

void decode(benchmark::State& state, std::size_t args) {
  const std::string text = encode_handover(Handover{std::vector<std::string>(args, "a"), "/home/user"});
  for (auto _ : state) benchmark::DoNotOptimize(decode_handover(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeGenuine(benchmark::State& state) { decode(state, 2); }
void BM_DecodeAtTheBound(benchmark::State& state) { decode(state, kMaxHandoverArgs); }
void BM_RefuseAMegabyteOfArguments(benchmark::State& state) { decode(state, 250000); }

BENCHMARK(BM_DecodeGenuine);
BENCHMARK(BM_DecodeAtTheBound);
BENCHMARK(BM_RefuseAMegabyteOfArguments);

}  // namespace

BENCHMARK_MAIN();
