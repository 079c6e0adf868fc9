#pragma once
// One place for what a library result means to an operation: its text in the
// interface language, whether the operation may try again, and names for the
// module codes the operations react to.
#include <QString>

namespace dactyl::ops {

// Module confirmation codes and library results the operations test for.
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kPacketError = 1;    // fatal: the module could not read the command
inline constexpr int kNoFinger = 2;       // poll again
inline constexpr int kNoMatch = 0x08;     // 1:1 match below the threshold
inline constexpr int kNotFound = 0x09;    // search found nothing
inline constexpr int kLibraryFull = 0x1F; // store refused: no free page
inline constexpr int kFalseFinger = 0x36; // the image is not a live finger
inline constexpr int kMergeMoveA = 0x46;  // the merge wants another press of a moved finger
inline constexpr int kMergeMoveB = 0x47;  // the same, second form
inline constexpr int kLinkFailed = -1;    // the link closed or failed
inline constexpr int kNoReply = -2;       // the module did not answer in time
inline constexpr int kCancelled = -19;    // the call was interrupted by a cancel
} // namespace result

// How a finger-waiting loop treats a result.
enum class ResultClass {
    Ok,    // the step succeeded
    Retry, // no finger, a bad image, a refused step: the operation may go on
    Fatal, // the link is gone or the module cannot be reached: end the operation
};

ResultClass Classify(int code);

// -1, -2 and 1 end an operation; so does a call interrupted by a cancel.
inline bool IsFatalResult(int code) {
    return Classify(code) == ResultClass::Fatal;
}

// True for the two merge codes that ask for another press of a moved finger.
inline bool MergeWantsAnotherPress(int code) {
    return code == result::kMergeMoveA || code == result::kMergeMoveB;
}

// The library's text of a result in the current interface language. Any thread.
QString ResultText(int code);

} // namespace dactyl::ops
