#pragma once
// The heartbeat: while the service recognises an office, a beat every 15 minutes. The
// controller starts and stops the loop on the upload's pause/resume signals and stops it at
// every change of the signed-in state.
#include "activity/ports.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/interval.hpp"
#include "base/runtime/task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varn::activity {

inline constexpr const char* kHeartbeatLogTarget = "korvel_app_lib::activity::heartbeat";

// The upload's handle on the controller: resume sends false, pause sends true.
class HeartbeatSignal {
 public:
  virtual ~HeartbeatSignal() = default;
  virtual void resume() = 0;
  virtual void pause() = 0;
};

class ChannelHeartbeatSignal final : public HeartbeatSignal {
 public:
  explicit ChannelHeartbeatSignal(base::ChannelSender<bool> tx) : tx_(std::move(tx)) {}
  void resume() override { tx_.send(false); }
  void pause() override { tx_.send(true); }

 private:
  base::ChannelSender<bool> tx_;
};

struct HeartbeatTiming {
  base::Duration period = std::chrono::seconds(900);
  base::Duration retry_window = std::chrono::seconds(600);
  base::Duration first_backoff = std::chrono::seconds(30);
  base::Duration max_backoff = std::chrono::seconds(120);
};

struct HeartbeatDeps {
  std::shared_ptr<ServicePort> service;
  SessionRecovery recovery;
  Spawner spawn;
  const base::Clock* clock = &base::RealClock::instance();
  HeartbeatTiming timing;
};

// Runs the recovery once; its failure is logged.
void heartbeat_reauth_task(const SessionRecovery& recovery);

// The two heartbeat tasks, as the runtime names them.
inline constexpr const char* kHeartbeatControllerTask = "heartbeat_controller_task";
inline constexpr const char* kHeartbeatLoopTask = "heartbeat_loop_task";

// One heartbeat loop. Raising `stop` ends it at its next step and abandons a beat in flight:
// the signal goes with every request, and a beat it cut short is never retried.
class HeartbeatLoop final : public base::StepTask {
 public:
  HeartbeatLoop(HeartbeatDeps deps, std::unique_ptr<SessionSource> session, std::shared_ptr<net::CancelSignal> stop);
  base::Step step() override;

 private:
  enum class Phase { WaitTick, Sleeping };
  void attempt_and_act();

  HeartbeatDeps deps_;
  std::unique_ptr<SessionSource> session_;
  std::shared_ptr<net::CancelSignal> stop_;
  base::Interval tick_;
  Phase phase_ = Phase::WaitTick;
  base::UtcTime captured_at_{};
  base::SteadyTime retry_deadline_{};
  base::SteadyTime sleep_until_{};
  base::Duration backoff_{};
};

// A running loop as the controller holds it.
class HeartbeatLoopHandle {
 public:
  virtual ~HeartbeatLoopHandle() = default;
  virtual void stop() = 0;
};
using HeartbeatLoopStarter = std::function<std::unique_ptr<HeartbeatLoopHandle>()>;

class HeartbeatController final : public base::StepTask {
 public:
  HeartbeatController(base::ChannelReceiver<bool> signals, std::unique_ptr<SessionSource> session,
                      HeartbeatLoopStarter start_loop, base::Waker waker);
  ~HeartbeatController() override { stop_loop(); }
  base::Step step() override;

 private:
  void stop_loop();

  base::ChannelReceiver<bool> signals_;
  std::unique_ptr<SessionSource> session_;
  HeartbeatLoopStarter start_loop_;
  std::unique_ptr<HeartbeatLoopHandle> loop_;
};

}  // namespace varn::activity
