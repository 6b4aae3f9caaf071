#pragma once
// A RandomSource for tests: repeats a fixed byte pattern, or fails with a given text.
#include "base/crypto/crypto.hpp"

#include <optional>
#include <vector>

namespace base::crypto {

class FakeRandom final : public RandomSource {
 public:
  explicit FakeRandom(std::vector<std::uint8_t> pattern = {0}) : pattern_(std::move(pattern)) {}

  Result<Unit> fill(std::span<std::uint8_t> out) override {
    ++calls;
    if (failure) return err(*failure);
    for (std::uint8_t& byte : out) byte = pattern_[next_++ % pattern_.size()];
    return Unit{};
  }

  std::optional<std::string> failure;
  int calls = 0;

 private:
  std::vector<std::uint8_t> pattern_;
  std::size_t next_ = 0;
};

}  // namespace base::crypto
