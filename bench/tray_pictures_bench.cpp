// The tray pictures' decoding at start (the 44-pixel signed-in mark and the 1024-pixel signed-out
// one, both to tray size) against the full decoding averaged down, and against a floor: a fresh
// 4 MiB buffer written once, the least any decoding of a 1024 x 1024 RGBA picture does. Run with
// the program's allocator settings, so a buffer that large is mapped afresh each time, as at start.
#include "tray/tray.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace varn;

const bool allocator_set = [] {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  return true;
}();

void BM_TrayPictures(benchmark::State& state) {
  for (auto _ : state) {
    auto pictures = tray::decode_tray_pictures();
    if (!pictures) state.SkipWithError(pictures.error().c_str());
    benchmark::DoNotOptimize(pictures);
  }
}
BENCHMARK(BM_TrayPictures)->Unit(benchmark::kMillisecond);

void BM_TrayPicturesFullDecodeThenFit(benchmark::State& state) {
  for (auto _ : state) {
    for (auto png : {tray::compiled_in_signed_in_png(), tray::compiled_in_signed_out_png()}) {
      auto image = tray::decode_png(png);
      if (!image) state.SkipWithError(image.error().c_str());
      benchmark::DoNotOptimize(tray::fit_picture(*image, tray::kTrayPictureSide));
    }
  }
}
BENCHMARK(BM_TrayPicturesFullDecodeThenFit)->Unit(benchmark::kMillisecond);

void BM_FreshBufferWrittenOnce(benchmark::State& state) {
  constexpr std::size_t size = 1024 * 1024 * 4;
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    std::memset(buffer.get(), 0x5a, size);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FreshBufferWrittenOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
