#include "sensors/cache.hpp"

#include <gtest/gtest.h>

namespace varn::sensors {

using base::err;

namespace {

TEST(SensorCache, StartsNotInitializedAndReportsOnlyRealChanges) {
  MonitorCache cache;
  auto first = cache.read();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Not initialized");

  MonitorInfo one;
  one.device_id = "a";
  EXPECT_TRUE(cache.store(std::vector<MonitorInfo>{}));   // error -> empty list
  EXPECT_FALSE(cache.store(std::vector<MonitorInfo>{}));  // equal list
  EXPECT_TRUE(cache.store(std::vector<MonitorInfo>{one}));
  EXPECT_TRUE(cache.store(err("Not initialized")));  // list -> error of the same text
  EXPECT_FALSE(cache.store(err("Not initialized")));
  EXPECT_TRUE(cache.store(err("other")));
  EXPECT_FALSE(cache.read().ok());
  EXPECT_EQ(cache.read().error(), "other");
}

}  // namespace
}  // namespace varn::sensors
