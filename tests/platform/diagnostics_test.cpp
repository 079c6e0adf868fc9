#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pf = dactyl::platform;

namespace {

TEST(Diagnostics, SinkSeesEveryLineUntilRemoved) {
    std::vector<std::string> seen;
    pf::setDiagnosticSink([&](std::string_view text) { seen.emplace_back(text); });
    pf::diagnosticPrintf("Open COM%d.\n", 4);
    pf::diagnosticPrint("PSGenChar. ret=0. TM= 12 ms.\n");
    pf::setDiagnosticSink({});
    pf::diagnosticPrint("not seen\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"Open COM4.\n", "PSGenChar. ret=0. TM= 12 ms.\n"}));
}

TEST(Diagnostics, StdoutWithoutReaderDoesNotEndTheProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fds[2];
        if (pipe(fds) != 0)
            _exit(3);
        close(fds[0]); // nobody will read
        dup2(fds[1], STDOUT_FILENO);
        for (int i = 0; i < 3; ++i)
            pf::diagnosticPrint("line\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
