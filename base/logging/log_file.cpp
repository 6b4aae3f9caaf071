#include "base/logging/log_file.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace base::log {
namespace {

constexpr std::string_view kExtension = ".log";
constexpr std::string_view kAsideSuffix = ".bak";
// Enough for any real pile-up of rotations within one second.
constexpr int kMaxAsideAttempts = 64;

}  // namespace

void report_on_stderr(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

std::string current_log_file_name(std::string_view stem) { return std::string(stem) + std::string(kExtension); }

std::optional<std::string_view> rotated_file_key(std::string_view stem, std::string_view name) {
  if (!name.starts_with(stem)) return std::nullopt;
  name.remove_prefix(stem.size());
  if (!name.starts_with('_') || !name.ends_with(kExtension) || name.size() < 1 + kExtension.size()) {
    return std::nullopt;
  }
  return name.substr(1, name.size() - 1 - kExtension.size());
}

RotatingLogFile::RotatingLogFile(const LogConfig& config, std::shared_ptr<LogFileSystem> fs, TimeSource now,
                                 LogProblemReporter report)
    : dir_(config.log_dir),
      stem_(config.file_stem),
      path_(config.log_dir / path_from_text(current_log_file_name(config.file_stem))),
      max_size_(config.max_file_size),
      kept_(config.rotated_files_kept),
      fs_(std::move(fs)),
      now_(std::move(now)),
      report_(std::move(report)) {}

Result<std::unique_ptr<RotatingLogFile>> RotatingLogFile::open(const LogConfig& config,
                                                               std::shared_ptr<LogFileSystem> fs, TimeSource now,
                                                               LogProblemReporter report) {
  if (config.file_stem.empty()) return err(std::string("the log file has no name"));
  std::unique_ptr<RotatingLogFile> log(new RotatingLogFile(config, std::move(fs), std::move(now), std::move(report)));
  if (auto made = log->fs_->create_directories(log->dir_); !made) {
    return err("cannot create the log directory " + path_text(log->dir_) + ": " + made.error());
  }
  auto opened = log->fs_->open_append(log->path_);
  if (!opened) return err("cannot open the log file " + path_text(log->path_) + ": " + opened.error());
  log->file_ = std::move(opened->file);
  log->size_ = opened->size;
  if (log->size_ >= log->max_size_) {
    if (auto rotated = log->rotate(); !rotated) {
      return err("cannot rotate the log file " + path_text(log->path_) + ": " + rotated.error());
    }
  }
  log->prune(log->kept_);
  return log;
}

Result<Unit> RotatingLogFile::write_line(std::string_view line) {
  follow_the_path();
  const bool due = size_ > 0 && size_ + line.size() > max_size_;
  if (due && rotation_may_be_tried()) {
    if (auto rotated = rotate(); rotated) {
      retry_rotation_at_.reset();
    } else {
      // Losing records is worse than a file over the limit: keep appending, try again later.
      retry_rotation_at_ = now_() + kRotationRetryDelay;
      report_("log rotation failed, still writing to the current file: " + rotated.error());
    }
  }
  std::uint64_t written = 0;
  auto appended = file_->append(line, written);
  size_ += written;
  return appended;
}

void RotatingLogFile::follow_the_path() {
  // Between a rename and the new file's opening the open file is away from the path on purpose.
  if (renamed_without_replacement_) return;
  const SystemTime now = now_();
  // At most once a second, and a clock set back does not postpone it.
  if (next_path_check_ && now < *next_path_check_ && now >= *next_path_check_ - kPathCheckInterval) return;
  next_path_check_ = now + kPathCheckInterval;
  // Someone deleted the file (records would go nowhere until the next rotation), or another
  // launch made a new one after that: write where the path leads now. A failure keeps the
  // open file and tries again at the next check.
  if (!file_->is_at(path_)) (void)reopen();
}

Result<Unit> RotatingLogFile::reopen() {
  auto opened = fs_->open_append(path_);
  if (!opened) return err("cannot open a new " + path_text(path_) + ": " + opened.error());
  file_ = std::move(opened->file);
  size_ = opened->size;
  return Unit{};
}

bool RotatingLogFile::rotation_may_be_tried() const {
  if (!retry_rotation_at_) return true;
  const SystemTime now = now_();
  // A clock set back must not postpone the retry for as long as it moved.
  return now >= *retry_rotation_at_ || now < *retry_rotation_at_ - kRotationRetryDelay;
}

Result<Unit> RotatingLogFile::rotate() {
  // Rotation renames whatever is at the path: never another launch's file in place of ours.
  if (!renamed_without_replacement_ && !file_->is_at(path_)) return reopen();
  if (!renamed_without_replacement_) {
    // One slot goes to the file about to be renamed.
    prune(kept_ > 0 ? kept_ - 1 : 0);
    const auto target = dir_ / path_from_text(rotated_log_file_name(stem_, now_()));
    if (fs_->exists(target)) {
      if (auto aside = move_aside(target); !aside) return aside;
    }
    if (auto renamed = fs_->rename_no_replace(path_, target); !renamed) {
      return err("cannot rename " + path_text(path_) + " to " + path_text(target.filename()) + ": " + renamed.error());
    }
    renamed_without_replacement_ = true;
  }
  // Until a new file opens, records keep going to the renamed one.
  if (auto opened = reopen(); !opened) return opened;
  renamed_without_replacement_ = false;
  return Unit{};
}

Result<Unit> RotatingLogFile::move_aside(const std::filesystem::path& taken) {
  // Never rename over a file: each collision adds one more suffix until a name is free.
  std::string name = path_text(taken.filename());
  for (int attempt = 0; attempt < kMaxAsideAttempts; ++attempt) {
    name += kAsideSuffix;
    const auto aside = dir_ / path_from_text(name);
    if (fs_->exists(aside)) continue;
    auto renamed = fs_->rename_no_replace(taken, aside);
    if (renamed) return Unit{};
    if (!fs_->exists(aside)) {
      return err("cannot rename " + path_text(taken.filename()) + " to " + name + ": " + renamed.error());
    }
  }
  return err("no free name to move " + path_text(taken.filename()) + " aside");
}

void RotatingLogFile::prune(std::size_t keep) {
  auto names = fs_->list_files(dir_);
  if (!names) {
    report_("cannot list the log directory " + path_text(dir_) + ": " + names.error());
    return;
  }
  std::vector<std::pair<std::string, std::string>> rotated;  // key, name
  for (auto& name : *names) {
    if (auto key = rotated_file_key(stem_, name)) rotated.emplace_back(std::string(*key), std::move(name));
  }
  if (rotated.size() <= keep) return;
  std::sort(rotated.begin(), rotated.end());
  const std::size_t excess = rotated.size() - keep;
  for (std::size_t i = 0; i < excess; ++i) {
    if (auto removed = fs_->remove(dir_ / path_from_text(rotated[i].second)); !removed) {
      report_("cannot delete the old log file " + rotated[i].second + ": " + removed.error());
    }
  }
}

}  // namespace base::log
