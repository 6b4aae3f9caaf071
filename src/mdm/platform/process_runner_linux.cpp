// Linux: child processes through posix_spawn with an argument vector (no shell), both output
// pipes drained with poll() while the child runs.
#include "mdm/broker_helper.hpp"
#include "mdm/platform/platform.hpp"

#include "base/os/platform/os_error_linux.hpp"
#include "base/os/platform/unique_fd_linux.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varn::mdm {
namespace {

using Steady = std::chrono::steady_clock;

// Reads what is there without blocking; false once the stream is at its end or failed.
bool drain(base::os::UniqueFd& pipe, std::string& into) {
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = kMaxHelperOutput > into.size() ? kMaxHelperOutput - into.size() : 0;
      into.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    pipe.reset();
    return false;
  }
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  ProcessRun run(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override {
    ProcessRun result;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec everywhere: the child gets only the two ends dup2'd onto its 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return launch_failed(errno);
    base::os::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return launch_failed(errno);
    base::os::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return launch_failed(spawned);
    const auto deadline = Steady::now() + limit;
    out_write.reset();
    err_write.reset();
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

    bool exited = false;
    int status = 0;
    while (true) {
      if (!exited) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited < 0 && errno != EINTR) {
          result.end = ProcessRun::End::WaitFailed;
          result.error = base::os::errno_text(errno);
          return result;  // left running, as there is no telling what it is doing
        }
        exited = waited == pid;
      }
      // Done once it has ended and both streams are at their end; a grandchild holding the
      // pipes open cannot keep us past the limit.
      if (exited && !out_read.valid() && !err_read.valid()) break;
      const auto now = Steady::now();
      if (now >= deadline) {
        if (exited) break;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.end = ProcessRun::End::TimedOut;
        return result;
      }
      std::array<pollfd, 2> fds{};
      nfds_t count = 0;
      if (out_read.valid()) fds[count++] = {out_read.get(), POLLIN, 0};
      if (err_read.valid()) fds[count++] = {err_read.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      // Short steps so the child's end is noticed soon even when the pipes stay quiet.
      const int step = static_cast<int>(std::min<long long>(left, exited ? left : 100));
      if (count > 0) {
        ::poll(fds.data(), count, step);
      } else {
        ::usleep(static_cast<useconds_t>(std::min(step, 100)) * 1000);
      }
      if (out_read.valid()) drain(out_read, result.out);
      if (err_read.valid()) drain(err_read, result.err);
    }
    result.end = ProcessRun::End::Exited;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  static ProcessRun launch_failed(int error) {
    ProcessRun result;
    result.end = ProcessRun::End::LaunchFailed;
    result.error = base::os::errno_text(error);
    return result;
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> make_platform_process_runner() { return std::make_shared<LinuxProcessRunner>(); }

base::Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::err(base::os::errno_text(ec.value()));
  return path;
}

}  // namespace varn::mdm
