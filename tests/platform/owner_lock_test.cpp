// One owner per file across processes: a second is refused and told who has
// it, and the lock goes when its owner dies, however it dies.
#include "platform/owner_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dactyl::platform {
namespace {

std::string freshFile() {
    char folder[] = "/tmp/dactyl-owner-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    return std::string(folder) + "/module.state";
}

TEST(OwnerLock, ASecondOwnerIsRefusedUntilTheFirstIsGone) {
    const std::string file = freshFile();
    std::unique_ptr<OwnerLock> first, second;
    std::string why;
    ASSERT_EQ(OwnerLock::take(file, first, why), OwnerLock::Outcome::Taken) << why;
    // In this process too: two modules of one program are two owners.
    EXPECT_EQ(OwnerLock::take(file, second, why), OwnerLock::Outcome::Held);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(why, "this process (" + std::to_string(::getpid()) + ")");
    first.reset();
    EXPECT_EQ(OwnerLock::take(file, second, why), OwnerLock::Outcome::Taken) << why;
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

TEST(OwnerLock, AnotherProcessIsNamedAndItsLockDiesWithIt) {
    const std::string file = freshFile();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<OwnerLock> lock;
        std::string why;
        const bool taken = OwnerLock::take(file, lock, why) == OwnerLock::Outcome::Taken;
        const char byte = taken ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause(); // until killed: the lock must go with it
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    std::unique_ptr<OwnerLock> lock;
    std::string why;
    EXPECT_EQ(OwnerLock::take(file, lock, why), OwnerLock::Outcome::Held);
    EXPECT_EQ(why.rfind("process " + std::to_string(child) + " (", 0), 0u) << why;

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(OwnerLock::take(file, lock, why), OwnerLock::Outcome::Taken) << why;
    ::close(ready[0]);
    ::close(ready[1]);
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

TEST(OwnerLock, AFolderThatIsNotThereGivesTheReason) {
    std::unique_ptr<OwnerLock> lock;
    std::string why;
    EXPECT_EQ(OwnerLock::take("/nonexistent-dactyl/module.state", lock, why),
              OwnerLock::Outcome::Failed);
    EXPECT_EQ(why, "/nonexistent-dactyl/module.state.lock: No such file or directory");
}

} // namespace
} // namespace dactyl::platform
