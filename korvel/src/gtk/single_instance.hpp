#pragma once
// The GTK backend's single instance, the desktop's own way: the application id is a name on the
// user's session bus, owned by the first launch; a later launch, whatever its environment, finds
// the owner there and hands its command line over with the standard command-line call, then ends.
// Only the same user's session bus reaches the name. Every call on the event-loop thread.
#include <korvel/backend.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace korvel::gtk {

class SingleInstance {
 public:
  // How long a launch waits for the running instance on the session bus, all calls together.
  static constexpr std::chrono::milliseconds kDefaultAnswerLimit{10'000};
  // A command line larger than this is refused by the first instance before it is read.
  static constexpr std::size_t kMaxHandOverBytes = 1 << 20;

  explicit SingleInstance(std::chrono::milliseconds answer_limit = kDefaultAnswerLimit);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first instance of `identifier`, which from now on gives second launches to
  // `handler` from the event loop; false once `args` were delivered to the running instance.
  Result<bool> claim(const std::string& identifier, const std::vector<std::string>& args,
                     SecondInstanceHandler handler);
  // Second launches are no longer handed to the handler; the name stays ours until this goes.
  void stop_watching();

  struct Gate;

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, void* self);

  std::chrono::milliseconds answer_limit_;
  GApplication* app_ = nullptr;
  SecondInstanceHandler handler_;
  unsigned long signal_ = 0;
  unsigned filter_ = 0;
  std::shared_ptr<Gate> gate_;
};

// Delivers `args` and `cwd` to the instance that owns `identifier` on the session bus, waiting
// at most `answer_limit` for it; for the launch that found the name taken.
Result<Unit> hand_over(const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds answer_limit = SingleInstance::kDefaultAnswerLimit);

}  // namespace korvel::gtk
