// The suite's environment: COM, the interface table and the test containers' lookup.
#include <gtest/gtest.h>

#include "pagehost.h"

namespace {

class BridgeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(bridgetest::BridgeSetUp()); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BridgeEnvironment());

}  // namespace
