// Tests that use the service's code without starting the service (documents saved, daemon
// configurations written) find its folders made as the service's start makes them.
#include "settings/GlobalPaths.h"
#include "settings/ServiceFolder.h"

#include <gtest/gtest.h>

namespace {

class ServiceFolderReady : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(claimServiceFolder(AppdataPath.substr(0, AppdataPath.size() - 1)));
        ASSERT_TRUE(claimServiceFolder(AppdataPath + L"ovpn_config"));
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServiceFolderReady);

} // namespace
