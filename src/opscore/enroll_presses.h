#pragma once
// The presses of one enrollment as a state machine: ask for the finger, take
// its image, make a character of it, wait for the finger to go, merge the
// characters into a template and store it. The front end (the window's worker
// or a command-line program) keeps the texts and hears of each step through
// PressHost; the module steps go through PressModule, so tests can script the
// module's answers. Qt-free.
#include "tavr/tavr_api.h"

#include <string_view>

namespace dactyl::opscore {

enum class PressState {
    WaitingForFinger, // the operator is asked to press; the sensor is polled
    Capturing,        // an image was taken: the finger may go, the image is shown
    Generating,       // the image becomes a character in a buffer
    WaitingForLift,   // the finger of the last press is still on the sensor
    Merging,          // the characters become a template
    Storing,          // the template goes to the library page
};

const char* PressStateName(PressState state);

enum class PressOutcome {
    Stored, // the template is in the library
    Failed, // the presses were used up: the front end says "Enroll failed!" and may go again
    Ended,  // cancelled, a fatal result, a full library or a failed image step: stop
};

// The module's steps of an enrollment.
class PressModule {
public:
    virtual ~PressModule() = default;
    virtual int captureImage() = 0;
    virtual int generateCharacter(int buffer) = 0;
    virtual int mergeCharacters() = 0;
    virtual int storeTemplate(int buffer, int page) = 0;
};

// The device library on an opened handle.
class LibraryPressModule : public PressModule {
public:
    // `enrollImage`: capture with the enrollment form of get image.
    LibraryPressModule(PSHANDLE handle, unsigned address, bool enrollImage)
        : handle_(handle), address_(address), enrollImage_(enrollImage) {}
    int captureImage() override;
    int generateCharacter(int buffer) override;
    int mergeCharacters() override;
    int storeTemplate(int buffer, int page) override;

private:
    PSHANDLE handle_;
    unsigned address_;
    bool enrollImage_;
};

struct PressPlan {
    int presses = 4;   // presses merged into a template (the sensor profile's count)
    int maxTries = 10; // presses, failed merges included, before the enrollment fails
    // 0: one merge after the last press; 1: a merge after each press, the first
    // character in buffer 255, and a merge that wants the finger moved asks for
    // another press; else: merge and store after each press.
    int mergeMode = 0;
    int page = 0; // library page the template is stored at
};

// What the front end hears, from the thread running the presses. A press
// number is 1..presses; `moved` asks for the finger moved after a merge that
// wanted more area.
class PressHost {
public:
    virtual ~PressHost() = default;
    // Checked between the steps; true ends the presses.
    virtual bool cancelled() { return false; }
    virtual void stateEntered(PressState state) {}
    virtual void askForFinger(int press, bool moved) {}
    // A capture failed with something other than "no finger"; polling goes on.
    virtual void captureRetry(int result, int press, bool moved) {}
    // A capture result that ends the enrollment.
    virtual void captureFatal(int result) {}
    // The image was taken: the operator may lift the finger.
    virtual void askForLift() {}
    // The image is in the module's buffer; false ends the presses (the front
    // end has said why).
    virtual bool imageTaken() { return true; }
    // Image `image` (0, 1, ... over the whole enrollment) gave `result`.
    virtual void characterMade(int image, int result) {}
    virtual void falseFinger() {}
    virtual void characterFailed(int result) {}
    // The merge after image `image` failed.
    virtual void mergeFailed(int image, int result) {}
    virtual void libraryFull(int result) {}
    // Diagnostic lines ("[4/2+F0,Max=10] PSGenChar, ret=0\n").
    virtual void console(std::string_view line) {}
};

// Runs the presses; a plan with fewer than one try fails at once.
PressOutcome RunEnrollPresses(PressModule& module, const PressPlan& plan, PressHost& host);

} // namespace dactyl::opscore
