/*
 * Sends the heartbeat and manages its loop. HeartbeatLoop waits for each tick, posts the capture
 * time, retries network failures with a doubling backoff inside a retry window, and on a 401
 * spawns a re-authentication. HeartbeatController starts a loop on a resume signal, stops it on
 * pause, and stops it at each session change or when either input closes. Each tick fixes the
 * capture time, retry deadline and first backoff, so retries of one beat resend the same time. The
 * shared cancel signal ends the loop and is passed with every request.
 */
#include "activity/heartbeat.hpp"

#include "activity/formats.hpp"
#include "base/logging/log.hpp"
#include "base/text/log_escape.hpp"

#include <algorithm>

namespace varn::activity {

void heartbeat_reauth_task(const SessionRecovery& recovery) {
  auto outcome = recovery();
  if (!outcome)
    base::log::error(kHeartbeatLogTarget, "Re-authentication after heartbeat 401 failed: {}",
                     base::text::escape_for_log(outcome.error()));
}

HeartbeatLoop::HeartbeatLoop(HeartbeatDeps deps, std::unique_ptr<SessionSource> session,
                             std::shared_ptr<net::CancelSignal> stop)
    : deps_(std::move(deps)),
      session_(std::move(session)),
      stop_(std::move(stop)),
      tick_(*deps_.clock, deps_.timing.period) {
  // The first tick is due at once; consuming it puts the first beat one period away.
  (void)tick_.poll_tick();
}

base::Step HeartbeatLoop::step() {
  // A raised stop ends the loop before any new attempt.
  if (stop_->cancelled()) return base::Step::finished();
  const base::SteadyTime now = deps_.clock->now();
  if (phase_ == Phase::Sleeping) {
    // Still sleeping before a retry: idle until the retry time.
    if (now < sleep_until_) return base::Step::idle(sleep_until_);
    attempt_and_act();
  } else {
    if (!tick_.poll_tick()) return base::Step::idle(tick_.next_deadline());
    // A new beat; retries of it reuse this capture time and this retry window.
    captured_at_ = deps_.clock->utc_now();
    retry_deadline_ = now + deps_.timing.retry_window;
    backoff_ = deps_.timing.first_backoff;
    attempt_and_act();
  }
  return stop_->cancelled() ? base::Step::finished() : base::Step::progress();
}

void HeartbeatLoop::attempt_and_act() {
  // Back to waiting for the tick by default; only a network failure inside the window sets
  // Sleeping again.
  phase_ = Phase::WaitTick;
  // The generation is noted before the call, so a 401 answered for an earlier session does not
  // start recovery for a newer one.
  const auto generation = session_->peek().generation;
  std::optional<CallError> failure;
  auto token = deps_.service->get_access_token();
  // Stopped while the token was fetched: nothing is sent.
  if (stop_->cancelled()) return;
  if (!token) {
    failure = token.error();
  } else {
    auto answer = deps_.service->post_json(kHeartbeatPath, *token, write_heartbeat_body(captured_at_), stop_);
    if (!answer)
      failure = answer.error();
    else if (answer->status == 401)
      failure = CallError{CallError::Kind::Unauthorized, {}};
    else if (answer->status < 200 || answer->status > 299)
      failure = CallError{CallError::Kind::Other, deps_.service->backend_returned_text(answer->status)};
  }
  // Stopped while the request ran (and abandoned it): its outcome belongs to a heartbeat nobody
  // wants any more, so a cut-short beat is not retried either.
  if (stop_->cancelled() || !failure) return;

  switch (failure->kind) {
    case CallError::Kind::NotAuthenticated:
    // These failures drop the beat; the next attempt comes with the next tick.
    case CallError::Kind::Other: return;
    case CallError::Kind::Unauthorized: {
      const auto current = session_->peek();
      // Recovery starts only while still signed in to the same session the request was made under.
      if (current.signed_in && current.generation == generation)
        deps_.spawn("heartbeat re-authentication", [recovery = deps_.recovery] { heartbeat_reauth_task(recovery); });
      return;
    }
    case CallError::Kind::Network: {
      const base::SteadyTime now = deps_.clock->now();
      if (now >= retry_deadline_) return;
      // With the defaults (600 s window, 30 s first backoff, 120 s cap) the sleeps are 30, 60,
      // 120, 120 s and so on, each cut to the time left before the deadline; with 20 s left the
      // sleep is 20 s.
      sleep_until_ = now + std::min<base::Duration>(retry_deadline_ - now, backoff_);
      backoff_ = std::min<base::Duration>(backoff_ * 2, deps_.timing.max_backoff);
      phase_ = Phase::Sleeping;
      return;
    }
  }
}

HeartbeatController::HeartbeatController(base::ChannelReceiver<bool> signals, std::unique_ptr<SessionSource> session,
                                         HeartbeatLoopStarter start_loop, base::Waker waker)
    : signals_(std::move(signals)), session_(std::move(session)), start_loop_(std::move(start_loop)) {
  // The state in force at start is not a change.
  session_->mark_seen();
  session_->set_waker(waker);
  signals_.set_waker(waker);
}

void HeartbeatController::stop_loop() {
  // The handle is told to stop before it is dropped.
  if (loop_) loop_->stop();
  loop_.reset();
}

base::Step HeartbeatController::step() {
  // A session change stops the loop but not the controller; a new loop starts only with the next
  // resume.
  if (session_->changed()) {
    session_->mark_seen();
    stop_loop();
    return base::Step::progress();
  }
  if (session_->closed()) {
    stop_loop();
    return base::Step::finished();
  }
  // true pauses and false resumes; a resume while a loop runs is ignored, so at most one loop is
  // held.
  if (auto pause = signals_.try_recv()) {
    if (*pause)
      stop_loop();
    else if (!loop_)
      loop_ = start_loop_();
    return base::Step::progress();
  }
  // Once the channel is closed and drained the controller ends and stops its loop.
  if (signals_.closed()) {
    stop_loop();
    return base::Step::finished();
  }
  return base::Step::idle();
}

}  // namespace varn::activity
