// The enrollment presses against a scripted module: each case gives the
// module's answers and expects the exact order of module calls and of what
// the front end is told, and the outcome.
#include "opscore/enroll_presses.h"
#include "opscore/result_codes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace dactyl::opscore {
namespace {

using Trace = std::vector<std::string>;

// Answers each call from its own queue (0 once a queue is empty) and writes
// every call into the shared trace.
class ScriptedModule : public PressModule {
public:
    ScriptedModule(Trace& trace, std::deque<int> captures, std::deque<int> characters,
                   std::deque<int> merges, std::deque<int> stores)
        : trace_(trace), captures_(std::move(captures)), characters_(std::move(characters)),
          merges_(std::move(merges)), stores_(std::move(stores)) {}
    int captureImage() override { return answer(captures_, "capture"); }
    int generateCharacter(int buffer) override {
        return answer(characters_, "gen " + std::to_string(buffer));
    }
    int mergeCharacters() override { return answer(merges_, "merge"); }
    int storeTemplate(int buffer, int page) override {
        return answer(stores_, "store " + std::to_string(buffer) + "@" + std::to_string(page));
    }
    int capturesLeft() const { return int(captures_.size()); }

private:
    int answer(std::deque<int>& queue, const std::string& call) {
        int result = 0;
        if (!queue.empty()) {
            result = queue.front();
            queue.pop_front();
        }
        trace_.push_back(call + "=" + std::to_string(result));
        return result;
    }
    Trace& trace_;
    std::deque<int> captures_, characters_, merges_, stores_;
};

class RecordingHost : public PressHost {
public:
    explicit RecordingHost(Trace& trace) : trace_(trace) {}
    bool cancelled() override {
        return cancelAfterCalls >= 0 && int(trace_.size()) >= cancelAfterCalls;
    }
    void stateEntered(PressState state) override { states.push_back(PressStateName(state)); }
    void askForFinger(int press, bool moved) override {
        trace_.push_back("ask " + std::to_string(press) + (moved ? " moved" : ""));
    }
    void captureRetry(int result, int press, bool moved) override {
        trace_.push_back("retry " + std::to_string(result));
    }
    void captureFatal(int result) override { trace_.push_back("fatal " + std::to_string(result)); }
    void askForLift() override { trace_.push_back("lift"); }
    bool imageTaken() override {
        trace_.push_back("image");
        return imageOk;
    }
    void characterMade(int image, int result) override {
        trace_.push_back("made " + std::to_string(image));
    }
    void falseFinger() override { trace_.push_back("false finger"); }
    void characterFailed(int result) override {
        trace_.push_back("char failed " + std::to_string(result));
    }
    void mergeFailed(int image, int result) override {
        trace_.push_back("merge failed " + std::to_string(image));
    }
    void libraryFull(int result) override { trace_.push_back("full"); }
    void console(std::string_view line) override { lines.emplace_back(line); }

    int cancelAfterCalls = -1; // cancelled once the trace has this many entries
    bool imageOk = true;
    std::vector<std::string> states;
    std::vector<std::string> lines;

private:
    Trace& trace_;
};

struct Case {
    const char* name;
    PressPlan plan;
    std::deque<int> captures, characters, merges, stores;
    PressOutcome outcome;
    Trace trace;
    int cancelAfter = 80; // a script that runs dry is a case gone wrong: stop it there
    bool imageOk = true;
};

PressPlan plan(int presses, int maxTries, int mergeMode) {
    PressPlan p;
    p.presses = presses;
    p.maxTries = maxTries;
    p.mergeMode = mergeMode;
    p.page = 7;
    return p;
}

TEST(EnrollPresses, ScriptedModuleAnswers) {
    const Case cases[] = {
        {"two presses, one merge; the finger stays on once",
         plan(2, 10, 0),
         {2, 0, 0, 2, 0},
         {},
         {},
         {},
         PressOutcome::Stored,
         {"ask 1", "capture=2", "capture=0", "lift", "image", "gen 1=0", "made 0",
          // The finger of press 1 is still there: ask again, wait for a new image.
          "ask 2", "capture=0", "ask 2", "capture=2", "capture=0", "lift", "image", "gen 2=0",
          "made 1", "merge=0", "store 1@7=0"}},
        {"a bad image is shown while polling, no finger is not",
         plan(1, 10, 0),
         {3, 2, 0},
         {},
         {},
         {},
         PressOutcome::Stored,
         {"ask 1", "capture=3", "retry 3", "capture=2", "capture=0", "lift", "image", "gen 1=0",
          "made 0", "merge=0", "store 1@7=0"}},
        {"a false finger silences the next prompt and lift",
         plan(1, 10, 0),
         {0, 0, 2, 0},
         {result::kFalseFinger, 0},
         {},
         {},
         PressOutcome::Stored,
         {"ask 1", "capture=0", "lift", "image", "gen 1=54", "made 0", "false finger", "capture=0",
          "capture=2", "capture=0", "image", "gen 1=0", "made 1", "merge=0", "store 1@7=0"}},
        {"merging after each press: buffer 255 first, a moved press asked for",
         plan(2, 10, 1),
         {0, 0, 2, 0, 0, 2, 0},
         {},
         {0x46, 0},
         {},
         PressOutcome::Stored,
         {"ask 1",     "capture=0",      "lift",        "image",     "gen 255=0",   "made 0",
          "merge=70",  "merge failed 0", "ask 1 moved", "capture=0", "ask 1 moved", "capture=2",
          "capture=0", "lift",           "image",       "gen 255=0", "made 1",      "merge=0",
          "ask 2",     "capture=0",      "ask 2",       "capture=2", "capture=0",   "lift",
          "image",     "gen 2=0",        "made 2",      "merge=0",   "store 1@7=0"}},
        {"merges that want moved presses use up the tries",
         plan(4, 3, 1),
         {0, 2, 0, 2, 0},
         {},
         {0x46, 0x47, 0x46},
         {},
         PressOutcome::Failed,
         {"ask 1",         "capture=0",      "lift",           "image",       "gen 255=0",
          "made 0",        "merge=70",       "merge failed 0", "ask 1 moved", "capture=2",
          "capture=0",     "lift",           "image",          "gen 255=0",   "made 1",
          "merge=71",      "merge failed 1", "ask 1 moved",    "capture=2",   "capture=0",
          "lift",          "image",          "gen 255=0",      "made 2",      "merge=70",
          "merge failed 2"}},
        {"a character that fails is asked for again, the tries untouched",
         plan(1, 1, 0),
         {0, 2, 0},
         {7},
         {},
         {},
         PressOutcome::Stored,
         {"ask 1", "capture=0", "lift", "image", "gen 1=7", "made 0", "char failed 7", "ask 1",
          "capture=2", "capture=0", "lift", "image", "gen 1=0", "made 1", "merge=0",
          "store 1@7=0"}},
        {"a fatal capture ends at once",
         plan(2, 10, 0),
         {2, -1},
         {},
         {},
         {},
         PressOutcome::Ended,
         {"ask 1", "capture=2", "capture=-1", "fatal -1"}},
        {"a full library ends",
         plan(1, 10, 0),
         {0},
         {},
         {},
         {0x1F},
         PressOutcome::Ended,
         {"ask 1", "capture=0", "lift", "image", "gen 1=0", "made 0", "merge=0", "store 1@7=31",
          "full"}},
        {"a failed store tries again",
         plan(1, 10, 0),
         {0, 2, 0},
         {},
         {},
         {0x18, 0},
         PressOutcome::Stored,
         {"ask 1", "capture=0", "lift", "image", "gen 1=0", "made 0", "merge=0", "store 1@7=24",
          "ask 1", "capture=2", "capture=0", "lift", "image", "gen 1=0", "made 1", "merge=0",
          "store 1@7=0"}},
        {"a cancel while polling ends",
         plan(2, 10, 0),
         {2, 2, 2, 2},
         {},
         {},
         {},
         PressOutcome::Ended,
         {"ask 1", "capture=2", "capture=2"},
         3},
        {"a failed image step ends",
         plan(2, 10, 0),
         {0},
         {},
         {},
         {},
         PressOutcome::Ended,
         {"ask 1", "capture=0", "lift", "image"},
         80,
         false},
        {"no tries", plan(4, 0, 0), {}, {}, {}, {}, PressOutcome::Failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        ScriptedModule module(trace, c.captures, c.characters, c.merges, c.stores);
        RecordingHost host(trace);
        host.cancelAfterCalls = c.cancelAfter;
        host.imageOk = c.imageOk;
        EXPECT_EQ(RunEnrollPresses(module, c.plan, host), c.outcome);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(EnrollPresses, NamedStatesAndConsoleLines) {
    Trace trace;
    ScriptedModule module(trace, {0, 0, 2, 0}, {}, {}, {});
    RecordingHost host(trace);
    host.cancelAfterCalls = 80;
    ASSERT_EQ(RunEnrollPresses(module, plan(2, 10, 0), host), PressOutcome::Stored);
    EXPECT_EQ(host.states,
              (std::vector<std::string>{"waiting for a finger", "capturing", "generating",
                                        "waiting for a finger", "waiting for the lift",
                                        "waiting for a finger", "capturing", "generating",
                                        "merging", "storing"}));
    EXPECT_EQ(host.lines, (std::vector<std::string>{"[2/1+F0,Max=10] PSGenChar, ret=0\n",
                                                    "[2/2+F0,Max=10] PSGenChar, ret=0\n",
                                                    "[2/3+F0,Max=10] PSRegModule, ret=0\n",
                                                    "[2/3+F.0,Max=10] PSStoreChar, ret=0\n"}));

    // Out of tries with fewer than half the presses merged.
    Trace failed;
    ScriptedModule refusing(failed, {0, 2, 0}, {}, {0x46, 0x46}, {});
    RecordingHost failedHost(failed);
    failedHost.cancelAfterCalls = 80;
    EXPECT_EQ(RunEnrollPresses(refusing, plan(6, 2, 1), failedHost), PressOutcome::Failed);
    EXPECT_EQ(failedHost.lines.back(), "[6/1+F.2,Max=2] Enroll Failed.\n");
}

} // namespace
} // namespace dactyl::opscore
