#include "sensors/manager.hpp"

#include "sensors/fake_sensor_host.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace varn::sensors {

using base::err;
using base::Result;
using base::Unit;

namespace {

class ScriptedSensor : public Sensor {
 public:
  ScriptedSensor(std::string id, std::optional<std::string> failure, std::vector<std::string>* started)
      : id_(std::move(id)), failure_(std::move(failure)), started_(started) {}
  std::string_view id() const override { return id_; }
  std::string_view name() const override { return "Scripted"; }
  Result<Unit> start(std::shared_ptr<SensorHost>) override {
    started_->push_back(id_);
    if (failure_) return err(*failure_);
    running_ = true;
    return Unit{};
  }
  Result<Unit> stop() override {
    running_ = false;
    return Unit{};
  }
  SensorStatus status() const override { return running_ ? SensorStatus::Running : SensorStatus::Stopped; }

 private:
  std::string id_;
  std::optional<std::string> failure_;
  std::vector<std::string>* started_;
  bool running_ = false;
};

struct ManagerCase {
  const char* label;
  std::optional<std::string> monitor_failure;
  std::optional<std::string> network_failure;
  bool running;
};

TEST(SensorManager, StartsEverySensorInOrderAndLogsFailures) {
  const ManagerCase cases[] = {
      {"both start", std::nullopt, std::nullopt, true},
      {"first fails", "CreateWindowExW failed: boom", std::nullopt, true},
      {"second fails", std::nullopt, "Failed to spawn debounce thread: x", true},
      {"both fail", "a", "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> started;
    std::vector<std::unique_ptr<Sensor>> list;
    list.push_back(std::make_unique<ScriptedSensor>("monitor", c.monitor_failure, &started));
    list.push_back(std::make_unique<ScriptedSensor>("network", c.network_failure, &started));
    SensorManager manager(std::move(list));
    auto host = std::make_shared<testing::FakeSensorHost>();

    ::testing::internal::CaptureStderr();
    manager.start_all(host);
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(started, (std::vector<std::string>{"monitor", "network"}));
    EXPECT_EQ(manager.any_running(), c.running);
    for (auto [id, failure] : {std::pair{"monitor", c.monitor_failure}, std::pair{"network", c.network_failure}}) {
      std::string line = std::string("Failed to start sensor '") + id + "': " + failure.value_or("");
      EXPECT_EQ(log.find(line) != std::string::npos, failure.has_value()) << log;
    }
  }
}

}  // namespace
}  // namespace varn::sensors
