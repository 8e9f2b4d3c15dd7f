// The suite's environment: COM, the interface table and the test containers' lookup.
#include <gtest/gtest.h>

#include "pagehost.h"

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new bridgetest::BridgeEnvironment());
}
