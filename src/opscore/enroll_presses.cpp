#include "opscore/enroll_presses.h"

#include "opscore/result_codes.h"
#include "platform/diagnostics.h"

#include <algorithm>
#include <optional>

namespace dactyl::opscore {

const char* PressStateName(PressState state) {
    switch (state) {
    case PressState::WaitingForFinger:
        return "waiting for a finger";
    case PressState::Capturing:
        return "capturing";
    case PressState::Generating:
        return "generating";
    case PressState::WaitingForLift:
        return "waiting for the lift";
    case PressState::Merging:
        return "merging";
    case PressState::Storing:
        return "storing";
    }
    return "?";
}

int LibraryPressModule::captureImage() {
    return enrollImage_ ? PSGetImage_Enroll(handle_, address_) : PSGetImage(handle_, address_);
}

int LibraryPressModule::generateCharacter(int buffer) {
    return PSGenChar(handle_, address_, buffer);
}

int LibraryPressModule::mergeCharacters() {
    return PSRegModule(handle_, address_);
}

int LibraryPressModule::storeTemplate(int buffer, int page) {
    return PSStoreChar(handle_, address_, buffer, page);
}

namespace {

// Each state's step returns the next state, or the outcome once the presses end.
struct Next {
    std::optional<PressState> state;
    PressOutcome outcome = PressOutcome::Failed;
};

class PressSequence {
public:
    PressSequence(PressModule& module, const PressPlan& plan, PressHost& host)
        : module_(module), host_(host), plan_(plan), presses_(std::max(1, plan.presses)) {}

    PressOutcome run() {
        if (plan_.maxTries < 1)
            return PressOutcome::Failed;
        Next next{PressState::WaitingForFinger};
        while (next.state) {
            host_.stateEntered(*next.state);
            next = step(*next.state);
        }
        return next.outcome;
    }

private:
    Next step(PressState state) {
        switch (state) {
        case PressState::WaitingForFinger:
            return waitForFinger();
        case PressState::WaitingForLift:
            // Nothing to do but poll again: the next image taken is a new press.
            return host_.cancelled() ? end(PressOutcome::Ended) : anotherPress();
        case PressState::Capturing:
            return imageTaken();
        case PressState::Generating:
            return generate();
        case PressState::Merging:
            return merge();
        case PressState::Storing:
            return store();
        }
        return end(PressOutcome::Ended);
    }

    static Next end(PressOutcome outcome) { return {std::nullopt, outcome}; }
    static Next go(PressState state) { return {state}; }
    // Back to the sensor while tries are left.
    Next anotherPress() const {
        return press_ <= plan_.maxTries ? go(PressState::WaitingForFinger)
                                        : end(PressOutcome::Failed);
    }
    // The press the operator is asked for, counted within one template.
    int pressInTemplate() const { return (press_ - 1) % presses_ + 1; }

    Next waitForFinger() {
        const int press = pressInTemplate();
        if (!quiet_)
            host_.askForFinger(press, moved_);
        int result = module_.captureImage();
        if (result == result::kOk && !firstImage_)
            return go(PressState::WaitingForLift);
        while (result != result::kOk) {
            if (host_.cancelled())
                return end(PressOutcome::Ended);
            if (result != result::kNoFinger && !quiet_)
                host_.captureRetry(result, press, moved_);
            result = module_.captureImage();
            if (host_.cancelled())
                return end(PressOutcome::Ended);
            if (IsFatalResult(result)) {
                host_.captureFatal(result);
                return end(PressOutcome::Ended);
            }
        }
        return host_.cancelled() ? end(PressOutcome::Ended) : go(PressState::Capturing);
    }

    Next imageTaken() {
        firstImage_ = false;
        if (!quiet_)
            host_.askForLift();
        return host_.imageTaken() ? go(PressState::Generating) : end(PressOutcome::Ended);
    }

    Next generate() {
        moved_ = false;
        quiet_ = false;
        const int press = pressInTemplate();
        // Merging after each press starts from buffer 255.
        const int buffer = (press_ == 1 && plan_.mergeMode == 1) ? 255 : press;
        const int result = module_.generateCharacter(buffer);
        line("PSGenChar", result, false);
        host_.characterMade(images_++, result);
        if (result != result::kOk) {
            if (result == result::kFalseFinger) {
                quiet_ = true; // the false-finger text stays up over the next prompt
                host_.falseFinger();
            } else {
                host_.characterFailed(result);
            }
            return anotherPress();
        }
        if (plan_.mergeMode == 0 && press_++ < presses_)
            return anotherPress();
        return go(PressState::Merging);
    }

    Next merge() {
        const int result = module_.mergeCharacters();
        line("PSRegModule", result, false);
        if (result == result::kOk) {
            if (plan_.mergeMode == 1 && press_++ < presses_)
                return anotherPress();
            return go(PressState::Storing);
        }
        host_.mergeFailed(images_ - 1, result);
        if (plan_.mergeMode != 1 || !MergeWantsAnotherPress(result))
            return anotherPress();
        ++movedPresses_;
        moved_ = true;
        if (movedPresses_ + press_ <= plan_.maxTries)
            return anotherPress();
        // Out of tries: half the presses merged are enough to store.
        if (press_ < presses_ / 2) {
            host_.console(platform::formatText("[%d/%d+F.%d,Max=%d] Enroll Failed.\n",
                                               plan_.presses, press_, movedPresses_,
                                               plan_.maxTries));
            return end(PressOutcome::Failed);
        }
        return go(PressState::Storing);
    }

    Next store() {
        const int result = module_.storeTemplate(1, plan_.page);
        line("PSStoreChar", result, true);
        if (result == result::kLibraryFull) {
            host_.libraryFull(result);
            return end(PressOutcome::Ended);
        }
        if (result == result::kOk)
            return end(PressOutcome::Stored);
        if (plan_.mergeMode == 1 && movedPresses_ + press_ >= plan_.maxTries)
            return end(PressOutcome::Failed);
        return anotherPress();
    }

    void line(const char* call, int result, bool dotted) {
        host_.console(platform::formatText(
            dotted ? "[%d/%d+F.%d,Max=%d] %s, ret=%d\n" : "[%d/%d+F%d,Max=%d] %s, ret=%d\n",
            plan_.presses, press_, movedPresses_, plan_.maxTries, call, result));
    }

    PressModule& module_;
    PressHost& host_;
    const PressPlan plan_;
    const int presses_;
    int press_ = 1;        // presses taken towards the template, 1-based
    int movedPresses_ = 0; // merges that asked for the finger moved
    int images_ = 0;       // images made into characters, failed ones included
    bool firstImage_ = true;
    bool moved_ = false; // the next prompt asks for the finger moved
    bool quiet_ = false; // a false finger was shown: no prompts until the next image
};

} // namespace

PressOutcome RunEnrollPresses(PressModule& module, const PressPlan& plan, PressHost& host) {
    return PressSequence(module, plan, host).run();
}

} // namespace dactyl::opscore
