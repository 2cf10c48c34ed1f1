// Engine start and stop around all cases, with the statistics running.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(core_stats_init(), 0);
    ASSERT_EQ(qvx_init(), 0);
  }
  void TearDown() override {
    qvx_exit();
    core_stats_exit();
  }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new EngineEnv);
}  // namespace
