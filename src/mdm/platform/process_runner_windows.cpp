// Windows: child processes through CreateProcessW with a quoted command line, both output pipes
// drained while the child runs; only the child's pipe ends (and our standard input) are handed
// to it, through an explicit handle list.
#include "mdm/broker_helper.hpp"
#include "mdm/platform/platform.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/program_windows.hpp"
#include "base/os/platform/text_windows.hpp"

#include <windows.h>

#include <array>
#include <thread>

namespace varn::mdm {
namespace {

using base::os::wide;
using Steady = std::chrono::steady_clock;
// A size hint for each pipe; the larger the buffer, the more the child can write before it blocks
// while this side sleeps between drains.
constexpr DWORD kPipeBuffer = 1024 * 1024;

// Owns one handle and closes it once; copying is deleted so two owners never close the same
// handle. After reset the field is null, which the loop tests to see whether a pipe is still open.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Reads what is waiting; false once every writer has closed its end or the pipe failed.
bool drain(Handle& pipe, std::string& into) {
  std::array<char, 65536> buffer{};
  while (true) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe. Once every writer has closed,
    // the peek fails, and the handle is reset to mark the stream ended.
    if (!PeekNamedPipe(pipe.h, nullptr, 0, nullptr, &available, nullptr)) {
      pipe.reset();
      return false;
    }
    if (available == 0) return true;
    DWORD got = 0;
    const DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    // A read of zero bytes is also taken as the end of the stream.
    if (!ReadFile(pipe.h, buffer.data(), want, &got, nullptr) || got == 0) {
      pipe.reset();
      return false;
    }
    // Bytes past kMaxHelperOutput are still read but dropped, so the child never stalls on a full
    // pipe. For example, with 10 bytes of room and 100 read, 10 are kept and later reads add
    // nothing.
    const std::size_t room = kMaxHelperOutput > into.size() ? kMaxHelperOutput - into.size() : 0;
    into.append(buffer.data(), std::min<std::size_t>(room, got));
  }
}

ProcessRun failed(ProcessRun::End end, DWORD code) {
  ProcessRun result;
  result.end = end;
  result.error = base::os::win32_error_text(code);
  return result;
}

class WindowsProcessRunner final : public ProcessRunner {
 public:
  ProcessRun run(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override {
    // Both pipe ends are created inheritable; the two read ends are then made non-inheritable so
    // only the write ends can reach the child.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inheritable, kPipeBuffer) ||
        !CreatePipe(&err_read.h, &err_write.h, &inheritable, kPipeBuffer)) {
      return failed(ProcessRun::End::LaunchFailed, GetLastError());
    }
    // Our ends stay with us.
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    info.StartupInfo.hStdOutput = out_write.h;
    info.StartupInfo.hStdError = err_write.h;
    // Only the handles in this list are inherited, even though CreateProcessW is told to inherit.
    // The list may hold only inheritable handles, so standard input is added only when it is valid
    // and already inheritable.
    std::vector<HANDLE> inherit{out_write.h, err_write.h};
    DWORD flags = 0;
    HANDLE in = info.StartupInfo.hStdInput;
    if (in && in != INVALID_HANDLE_VALUE && GetHandleInformation(in, &flags) && (flags & HANDLE_FLAG_INHERIT)) {
      inherit.push_back(in);
    }
    SIZE_T size = 0;
    // This first call only reports the size needed for a one-entry list; its failure is expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return failed(ProcessRun::End::LaunchFailed, GetLastError());
    }
    info.lpAttributeList = list;

    const auto program_text = program.u8string();
    std::vector<std::string> argv{std::string(program_text.begin(), program_text.end())};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring command_line = wide(windows_command_line(argv));
    const std::wstring application = program.wstring();
    PROCESS_INFORMATION process{};
    // The handle list needs the extended start-up block; no other creation flags.
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo, &process);
    // The error is taken before DeleteProcThreadAttributeList runs, since that call could change
    // it. The list is deleted whether or not the process started.
    const DWORD create_error = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!created) return failed(ProcessRun::End::LaunchFailed, create_error);
    const auto deadline = Steady::now() + limit;
    Handle process_handle, thread_handle;
    process_handle.h = process.hProcess;
    thread_handle.h = process.hThread;
    // The child now holds the only write ends. Without closing these copies the pipes would never
    // reach their end, and the loop would run until the deadline.
    out_write.reset();
    err_write.reset();

    ProcessRun result;
    bool exited = false;
    while (true) {
      if (!exited) {
        const DWORD waited = WaitForSingleObject(process_handle.h, 0);
        if (waited == WAIT_FAILED) return failed(ProcessRun::End::WaitFailed, GetLastError());
        exited = waited == WAIT_OBJECT_0;
      }
      if (out_read.h) drain(out_read, result.out);
      if (err_read.h) drain(err_read, result.err);
      // A finished child with a pipe still open, for instance one held by a process it started,
      // keeps the loop going until the deadline.
      if (exited && !out_read.h && !err_read.h) break;
      if (Steady::now() >= deadline) {
        // If the child has exited by the deadline, the run counts as Exited with whatever output
        // was read so far.
        if (exited) break;
        TerminateProcess(process_handle.h, 1);
        WaitForSingleObject(process_handle.h, INFINITE);
        // On a timeout the output read so far is dropped; only the end is reported.
        result = ProcessRun{};
        result.end = ProcessRun::End::TimedOut;
        return result;
      }
      // Pipes have no wait of their own here; short sleeps keep a large output flowing.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DWORD code = 0;
    GetExitCodeProcess(process_handle.h, &code);
    result.end = ProcessRun::End::Exited;
    result.exit_code = static_cast<int>(code);
    return result;
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> make_platform_process_runner() { return std::make_shared<WindowsProcessRunner>(); }

base::Result<std::filesystem::path> current_exe() {
  auto file = base::os::program_file();
  if (!file) return base::err(file.error());
  return std::filesystem::path(*file);
}

}  // namespace varn::mdm
