#pragma once
// Shared pieces of the device library tests.
#include "tavr/registry.h"
#include "tavr/tavr_api.h"

#include <gtest/gtest.h>

namespace dactyl::tavr::testing {

// Short timeouts so silent modules answer in tens of milliseconds; restores
// the registry on exit.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = timeouts();
        Timeouts fast;
        fast.replyMs = 150;
        fast.autoStepMs = 3000;
        fast.cancelGraceMs = 300;
        setTimeouts(fast);
        detachAll();
        PSSetImgSize(256, 288, 256 * 288);
        PSSetCharLen(512);
        PSSetLanguage(1033);
    }
    void TearDown() override {
        detachAll();
        setTimeouts(saved_);
    }

private:
    Timeouts saved_;
};

} // namespace dactyl::tavr::testing
