#pragma once
// Names for the module codes and library results the operations react to, and
// whether an operation may try again after one. Qt-free.

namespace dactyl::opscore {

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

constexpr ResultClass Classify(int code) {
    switch (code) {
    case result::kOk:
        return ResultClass::Ok;
    case result::kLinkFailed:
    case result::kNoReply:
    case result::kPacketError:
    case result::kCancelled:
        return ResultClass::Fatal;
    default:
        return ResultClass::Retry;
    }
}

// -1, -2 and 1 end an operation; so does a call interrupted by a cancel.
constexpr bool IsFatalResult(int code) {
    return Classify(code) == ResultClass::Fatal;
}

// True for the two merge codes that ask for another press of a moved finger.
constexpr bool MergeWantsAnotherPress(int code) {
    return code == result::kMergeMoveA || code == result::kMergeMoveB;
}

} // namespace dactyl::opscore
