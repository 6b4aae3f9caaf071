#pragma once
// A request's cancel signal: raised once from any thread, it makes the transport abandon the
// request at once (closing its connection) or, when it is raised before sending, send nothing.
//
//   auto cancel = std::make_shared<CancelSignal>();
//   client->send({"POST", url, headers, body, cancel});     // blocks on one thread...
//   cancel->cancel();                                        // ...another one abandons it
//   auto hook = cancel->on_cancel([&] { wake(); });          // a transport's wake-up while it waits
//
// Header-only: the libcurl module is built from the same sources and calls nothing of the
// program's own, yet takes the signal inside the request it is handed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace varn::net {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Runs every hook once, on this thread. Later calls do nothing.
  void cancel() {
    std::lock_guard lock(mutex_);
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, fn] : hooks_) fn();
    hooks_.clear();
  }

  bool cancelled() const noexcept { return raised_.load(std::memory_order_acquire); }

  // While it lives, its function runs when the signal is raised (at once, here, if it already
  // was). Once its destructor has returned, the function is not running and never will.
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}
    Hook& operator=(Hook&& other) noexcept {
      if (this != &other) {
        release();
        signal_ = std::exchange(other.signal_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    ~Hook() { release(); }

   private:
    friend class CancelSignal;
    Hook(CancelSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    void release() {
      if (signal_) std::exchange(signal_, nullptr)->remove(id_);
    }
    CancelSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // The function must not block and must not call back into this signal.
  [[nodiscard]] Hook on_cancel(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (cancelled()) {
      fn();
      return Hook();
    }
    const std::uint64_t id = ++next_id_;
    hooks_.emplace_back(id, std::move(fn));
    return Hook(this, id);
  }

 private:
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [id](const auto& hook) { return hook.first == id; });
  }

  std::mutex mutex_;
  std::atomic<bool> raised_{false};
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
};

}  // namespace varn::net
