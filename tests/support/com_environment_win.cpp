// COM is initialised on the test thread as the host initialises it on its GUI thread.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "load/wic_win.h"

namespace {

class ComEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override {
        lumora::releaseWicFactory();
        CoUninitialize();
    }
};

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
