#pragma once
// The Linux desktop pieces of the GTK backend that need no display: the runtime folder, the
// single-instance socket, the URL-scheme handler entry and notification markup.
#include <korvel/result.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::linux_desktop {

// A folder that is a real directory (not a link), owned by us, and closed to everybody else.
Result<Unit> check_private_dir(const std::string& path);
// $XDG_RUNTIME_DIR when it passes check_private_dir; otherwise /tmp/korvel-runtime-<uid>,
// created 0700 and checked the same way (a folder somebody else made there is refused).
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
std::string encode_handover(const Handover& h);
Result<Handover> decode_handover(std::string_view text);

// The listening side, held by the first instance for the life of the process.
class InstanceServer {
 public:
  InstanceServer(int lock_fd, int listen_fd, std::string socket_path);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  int fd() const { return listen_fd_; }
  const std::string& socket_path() const { return socket_path_; }
  // Takes one waiting connection. Refuses peers of another user and malformed messages.
  Result<Handover> accept_one();

 private:
  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
};

std::string instance_socket_path(const std::string& dir, const std::string& identifier);
// The first launch gets the server; a later one hands `mine` to the running instance and gets
// null. A socket left by a process that has gone is replaced.
Result<std::unique_ptr<InstanceServer>> claim_instance(const std::string& dir, const std::string& identifier,
                                                       const Handover& mine);
// Listens on `socket_path` (replacing what is there) without the lock; for tests of the peer check.
Result<std::unique_ptr<InstanceServer>> listen_at(const std::string& socket_path);
// Sends `h` to the server at `socket_path` and waits for its receipt.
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
