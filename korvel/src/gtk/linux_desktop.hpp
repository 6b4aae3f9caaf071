#pragma once
// The Linux desktop pieces of the GTK backend that need no display: the runtime folder, the
// single-instance socket, the URL-scheme handler entry and notification markup.
#include <korvel/result.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::linux_desktop {

// A folder that is a real directory (not a link), owned by us, and closed to everybody else.
Result<Unit> check_private_dir(const std::string& path);
// The name of our own runtime folder when the session has none: per user and per host, so that
// machines sharing a home folder keep apart; characters a host name may hold but a file name
// should not become "_".
std::string fallback_runtime_name(unsigned uid, std::string_view host);
// $XDG_RUNTIME_DIR when it passes check_private_dir; otherwise fallback_runtime_name in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), created 0700 and checked the same way.
// Never a shared folder such as /tmp, where another user could make the name first.
Result<std::string> runtime_dir();
// A new folder with a random name under `parent`, mode 0700.
Result<std::string> make_private_subdir(const std::string& parent, const std::string& prefix);
// Removes a folder and the files directly in it.
void remove_flat_dir(const std::string& path);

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

// One argument of an Exec line, quoted and escaped for a desktop entry file.
Result<std::string> desktop_exec_arg(std::string_view arg);
// The desktop entry that opens links of the schemes with the program.
Result<std::string> url_handler_entry(std::string_view name, std::string_view program,
                                      const std::vector<std::string>& schemes);
std::string url_handler_file_name(const std::string& identifier);
// Writes the entry under the user's applications folder (when it differs) and makes it the
// schemes' default handler through GIO, in this process, where it is not that already.
Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes);

// Text shown as notification markup: &, <, >, ' and " escaped, characters XML cannot carry
// left out (as for a toast).
std::string escape_markup(std::string_view text);

// This process: the program file and its arguments.
std::string program_path();
std::vector<std::string> own_command_line();

}  // namespace korvel::linux_desktop
