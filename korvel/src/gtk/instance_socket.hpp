#pragma once
// The single-instance socket of the GTK backend: a per-user Unix socket in the runtime folder,
// held with a lock by the first launch; a second launch hands its command line over as one
// JSON message and gets a receipt. No display needed.
#include <korvel/result.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::linux_desktop {

// What a second launch hands to the first.
struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};
// Far above any genuine command line, and small enough that a hostile one costs the running
// instance nothing noticeable.
inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;
inline constexpr std::size_t kMaxHandoverArgs = 1024;
// From connecting to the last byte: a peer that has not finished by then is dropped.
inline constexpr std::chrono::milliseconds kHandoverDeadline{3000};
// Connections being read at once; a new one beyond it pushes out the oldest.
inline constexpr std::size_t kMaxPendingHandovers = 32;

std::string encode_handover(const Handover& h);
// Refuses anything but {"args": [texts], "cwd": text}, and more than kMaxHandoverArgs arguments.
Result<Handover> decode_handover(std::string_view text);

// The listening side, held by the first instance for the life of the process. It never waits
// on a peer: every connection is read as its bytes come, from the event loop, and dropped at its
// deadline, so a silent or slow peer delays neither the loop nor the next second launch.
class InstanceServer {
 public:
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  static Result<std::unique_ptr<InstanceServer>> open(int lock_fd, int listen_fd, std::string socket_path,
                                                      std::chrono::milliseconds deadline = kHandoverDeadline);
  // Readable whenever there is something for service(): a new connection, bytes or a hang-up of
  // a peer, or a peer past its deadline.
  int fd() const { return poll_fd_; }
  const std::string& socket_path() const { return socket_path_; }
  // Does what is ready without waiting: takes new connections (refusing peers of another user),
  // reads a bounded amount from each, answers every complete hand-over with its receipt, and drops
  // peers past their deadline. Gives one entry per connection that ended: its hand-over, or why
  // it was refused.
  std::vector<Result<Handover>> service();
  // Connections still being read.
  std::size_t pending() const { return peers_.size(); }

 private:
  struct Peer;
  InstanceServer(int lock_fd, int listen_fd, int poll_fd, int timer_fd, std::string socket_path,
                 std::chrono::milliseconds deadline);
  void accept_waiting(std::vector<Result<Handover>>& out);
  void read_peers(std::vector<Result<Handover>>& out);
  void drop_overdue(std::vector<Result<Handover>>& out);
  void arm_timer();

  int lock_fd_;
  int listen_fd_;
  int poll_fd_;
  int timer_fd_;
  std::string socket_path_;
  std::chrono::milliseconds deadline_;
  std::vector<std::unique_ptr<Peer>> peers_;  // oldest first
};

std::string instance_socket_path(const std::string& dir, const std::string& identifier);
// The first launch gets the server; a later one hands `mine` to the running instance and gets
// null. A socket left by a process that has gone is replaced.
Result<std::unique_ptr<InstanceServer>> claim_instance(const std::string& dir, const std::string& identifier,
                                                       const Handover& mine);
// Listens on `socket_path` (replacing what is there) without the lock; for tests of the peer rules.
Result<std::unique_ptr<InstanceServer>> listen_at(const std::string& socket_path,
                                                  std::chrono::milliseconds deadline = kHandoverDeadline);
// Sends `h` to the server at `socket_path` and waits for its receipt. A command line past the
// bounds above is not sent at all.
Result<Unit> hand_over(const std::string& socket_path, const Handover& h);

}  // namespace korvel::linux_desktop
