#include "galleryrun/gallery_run.h"

#include "galleryrun/record_file.h"
#include "galleryrun/timed_call.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <cstdio>
#include <vector>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

constexpr const char* kEnrollRecordHeader = "FgID,FgName,CharNums,CharBeg,CharEnd,CharFailed\r\n";
constexpr const char* kEnrollFailuresHeader = "finger,reason\r\n";

// One gallery enrollment. The images of a finger are collected into the
// character buffers until enough gave a character or the finger's samples
// end; then the finger is finished (merged, stored, recorded).
class EnrollRun {
public:
    EnrollRun(PSHANDLE handle, unsigned address, const EnrollSettings& settings, EnrollHost& host)
        : handle_(handle), address_(address), s_(settings), p_(settings.gallery), host_(host),
          image_(PS_IMAGE_BUFFER_BYTES) {}

    EnrollOutcome run();

private:
    enum class Next { Continue, End };

    void startFinger(const std::string& finger);
    void processImage(const std::string& path, const ImageName& name);
    // Merge (mode 0), store, record. End when the run is over (limit, failure).
    Next finishFinger();
    // A finger tried and not stored: counted and recorded; false when the
    // record could not be written (the run has failed then).
    bool failToEnrol(std::string reason);
    void failToWrite(const std::string& error) {
        fail("ERR: 写记录文件失败! " + error, "writing the record failed: " + error);
        host_.console("Writing the record failed: " + error + "\n");
    }
    void fail(std::string text, std::string english) {
        outcome_.success = false;
        outcome_.text = std::move(text);
        outcome_.error = std::move(english);
        failed_ = true;
    }
    bool inEnrollRange(const ImageName& name) const {
        return name.sample >= p_.nFgN_Enroll_Beg && name.sample <= p_.nFgN_Enroll_End;
    }

    PSHANDLE handle_;
    unsigned address_;
    const EnrollSettings& s_;
    const GalleryParameters& p_;
    EnrollHost& host_;
    std::vector<unsigned char> image_;
    std::string recordPath_;
    std::string failuresPath_;
    EnrollOutcome outcome_;
    bool failed_ = false;

    // The finger being collected.
    std::string finger_;
    bool complete_ = false; // enough characters; its further images are skipped
    bool tried_ = false;    // an image of it was handed to the module
    int buffer_ = 1;        // next character buffer; buffer_ - 1 characters collected
    int firstSample_ = -1;
    int lastSample_ = -1;
    int failedImages_ = 0;
    int userAddress_ = 0;
};

EnrollOutcome EnrollRun::run() {
    const std::string folder = RecordFolder(p_);
    recordPath_ = platform::joinPath(folder, kEnrollRecordFile);
    failuresPath_ = platform::joinPath(folder, kEnrollFailuresFile);
    std::string error;
    if (!WriteReportFile(recordPath_, kEnrollRecordHeader, error) ||
        !WriteReportFile(failuresPath_, kEnrollFailuresHeader, error)) {
        fail("ERR: 创建记录文件失败!", "cannot create the record file: " + error);
        return outcome_;
    }
    PSSetImgSize(p_.nFg_W, p_.nFg_H, p_.nFg_W * p_.nFg_H);
    host_.notice("正在进行图库自动录入中...\r\n这需要一点时间，请耐心等待!",
                 "正在进行图库自动录入中...\r\n这需要一点时间，请耐心等待!", false);
    if (const int result = PSEmpty(handle_, address_); result != PS_OK) {
        const std::string text = PSErr2Str(result);
        host_.notice(text, text, true);
        fail(text, "emptying the module's library failed: " + text);
        return outcome_;
    }
    host_.libraryEmptied();
    userAddress_ = s_.startFingerId;
    outcome_.nextFingerId = userAddress_;
    if (!platform::folderExists(p_.strBmpDir)) {
        host_.notice("图库不存在!!!", "图库不存在!!!", true);
        fail("图库不存在!!!", "no gallery folder " + p_.strBmpDir);
        return outcome_;
    }

    const std::int64_t t0 = platform::clock().nowMs();
    const std::vector<std::string> files = platform::listBmpFiles(p_.strBmpDir);
    const int total = static_cast<int>(files.size());
    // Progress counts the images of the enrollment range, the ones the run may use.
    for (const std::string& file : files)
        if (const auto name = SplitImageName(file, p_.nFgNLen); name && inEnrollRange(*name))
            ++outcome_.imagesToUse;
    int passed = 0;
    bool ended = false;
    for (int i = 0; i < total && !ended; ++i) {
        host_.progress(passed, outcome_.imagesToUse);
        if (host_.cancelled()) {
            outcome_.cancelled = true;
            break;
        }
        const std::string& file = files[std::size_t(i)];
        const std::optional<ImageName> name =
            detail::nameOrSkip(host_, file, p_.nFgNLen, outcome_.skippedNames);
        if (!name)
            continue;
        if (inEnrollRange(*name))
            ++passed;
        const bool newFinger = name->finger != finger_;
        if (newFinger)
            complete_ = false;
        if (name->sample < p_.nFgN_Enroll_Beg || complete_)
            continue;
        const std::string path = platform::joinPath(p_.strBmpDir, file);
        if (name->sample <= p_.nFgN_Enroll_End && !newFinger) {
            processImage(path, *name);
        } else {
            if (finishFinger() == Next::End) {
                ended = true;
                break;
            }
            startFinger(name->finger);
            if (name->sample <= p_.nFgN_Enroll_End)
                processImage(path, *name);
        }
        // Enough characters: the finger is stored now, its other images skipped.
        if (buffer_ > 1 &&
            (lastSample_ - firstSample_ + 1) - failedImages_ >= p_.nFgN_Enroll_ValidNum) {
            complete_ = true;
            if (finishFinger() == Next::End)
                ended = true;
            startFinger(finger_);
        }
    }
    if (!ended && !outcome_.cancelled && !failed_)
        finishFinger();
    if (!failed_)
        host_.progress(outcome_.imagesToUse, outcome_.imagesToUse);
    outcome_.attempted = outcome_.stored + int(outcome_.failedToEnrol.size());
    if (!failed_) {
        outcome_.success = true;
        outcome_.text = formatText("图库自动录入完成!\r\n共录入手指 %d 枚.\r\n共耗时 %d ms.",
                                   outcome_.stored, int(platform::clock().nowMs() - t0));
    }
    return outcome_;
}

void EnrollRun::startFinger(const std::string& finger) {
    finger_ = finger;
    buffer_ = 1;
    firstSample_ = lastSample_ = -1;
    failedImages_ = 0;
    tried_ = false;
}

void EnrollRun::processImage(const std::string& path, const ImageName& name) {
    tried_ = true;
    int bytes = 0;
    const int read = PSGetImgDataFromBMP(handle_, path.c_str(), image_.data(), &bytes);
    if (read != PS_OK) {
        // Reported and counted with the finger's failed images.
        host_.console(formatText("Skipped %s: %s\n", path.c_str(), PSErr2Str(read)));
        ++failedImages_;
        return;
    }
    if (detail::timedCall(host_, "PSDownImage. ret=%d. TM= %d ms.\n", [&] {
            return PSDownImage(handle_, address_, image_.data(), bytes);
        }) != PS_OK) {
        ++failedImages_;
        return;
    }
    if (detail::timedCall(host_, "PSGenChar. ret=%d. TM= %d ms.\n",
                          [&] { return PSGenChar(handle_, address_, buffer_); }) != PS_OK) {
        ++failedImages_;
        return;
    }
    if (s_.mergeMode == 1 && detail::timedCall(host_, "PSRegModule. ret=%d. TM= %d ms.\n", [&] {
                                 return PSRegModule(handle_, address_);
                             }) != PS_OK) {
        ++failedImages_;
        return;
    }
    if (buffer_ == 1)
        firstSample_ = name.sample;
    ++buffer_;
    lastSample_ = name.sample;
}

bool EnrollRun::failToEnrol(std::string reason) {
    host_.console(formatText("Failed to enrol %s: %s\n", finger_.c_str(), reason.c_str()));
    std::string cleaned = reason;
    for (char& c : cleaned)
        if (c == ',' || c == '\r' || c == '\n')
            c = ' ';
    outcome_.failedToEnrol.push_back({finger_, std::move(reason)});
    std::string error;
    if (!AppendRecord(failuresPath_, finger_ + "," + cleaned + "\r\n", error)) {
        failToWrite(error);
        return false;
    }
    return true;
}

EnrollRun::Next EnrollRun::finishFinger() {
    if (buffer_ == 1) {
        // Every image of a tried finger failed: a failure to enrol as well.
        if (tried_ && !finger_.empty()) {
            tried_ = false;
            if (!failToEnrol("no image of the enrollment range gave a character"))
                return Next::End;
        }
        return Next::Continue;
    }
    if (s_.mergeMode == 0) {
        const int result = detail::timedCall(host_, "PSRegModule. ret=%d. TM= %d ms.\n",
                                             [&] { return PSRegModule(handle_, address_); });
        if (result != PS_OK) {
            const std::string reason =
                formatText("the module refused the merge (%d): %s", result, PSErr2Str(result));
            // A refusal (a confirmation code) is the finger's; a link failure ends the run.
            if (result > 0 && !s_.stopAtFailure) {
                buffer_ = 1;
                tried_ = false;
                return failToEnrol(reason) ? Next::Continue : Next::End;
            }
            outcome_.failedToEnrol.push_back({finger_, reason});
            fail(formatText("合并特征不正常(ret=%d).\r\n", result),
                 formatText("merging the characters of finger %s failed (%d): %s", finger_.c_str(),
                            result, PSErr2Str(result)));
            return Next::End;
        }
    }
    const int result = detail::timedCall(host_, "PSStoreChar. ret=%d. TM= %d ms.\n\n", [&] {
        return PSStoreChar(handle_, address_, 1, userAddress_);
    });
    if (result != PS_OK) {
        fail(formatText("存放模板不正常(ret=%d).\r\n", result),
             formatText("storing finger %s at FingerID %d failed (%d): %s", finger_.c_str(),
                        userAddress_, result, PSErr2Str(result)));
        return Next::End;
    }
    std::string error;
    if (!AppendRecord(recordPath_,
                      formatText("%d,%s ,%d,%d,%d,%d\r\n", userAddress_, finger_.c_str(), buffer_,
                                 firstSample_, lastSample_, failedImages_),
                      error)) {
        failToWrite(error);
        return Next::End;
    }
    if (buffer_ - 1 < p_.nFgN_Enroll_ValidNum)
        outcome_.shortFingers.push_back(finger_);
    tried_ = false;
    host_.templateStored(userAddress_);
    ++outcome_.stored;
    ++userAddress_;
    buffer_ = 1; // stored: nothing left to finish
    Next next = Next::Continue;
    if (outcome_.stored >= p_.nFg_Enroll_MaxNum || outcome_.stored >= s_.capacity)
        next = Next::End;
    else if (s_.startFingerId != 0) {
        if (userAddress_ >= s_.capacity)
            userAddress_ = 0;
        else if (userAddress_ == s_.startFingerId)
            next = Next::End;
    }
    outcome_.nextFingerId = userAddress_;
    return next;
}

} // namespace

EnrollOutcome RunGalleryEnrollment(PSHANDLE handle, unsigned address,
                                   const EnrollSettings& settings, EnrollHost& host) {
    return EnrollRun(handle, address, settings, host).run();
}

bool ReadEnrollFailures(const std::string& path, std::vector<FailedFinger>& rows) {
    rows.clear();
    std::string text;
    if (!platform::readGbkText(path, text))
        return false;
    std::size_t pos = text.find('\n'); // after the header
    while (pos != std::string::npos && pos + 1 < text.size()) {
        std::size_t end = text.find('\n', pos + 1);
        std::string line =
            text.substr(pos + 1, (end == std::string::npos ? text.size() : end) - pos - 1);
        pos = end;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos || comma == 0)
            continue;
        rows.push_back({line.substr(0, comma), line.substr(comma + 1)});
    }
    return true;
}

bool ReadEnrollRecord(const std::string& path, std::vector<EnrollRecordRow>& rows) {
    rows.clear();
    std::string text;
    if (!platform::readGbkText(path, text))
        return false;
    constexpr std::size_t kMaxRows = 2000;
    constexpr std::size_t kMaxNameBytes = 63;
    std::size_t pos = 0;
    bool header = true;
    while (pos < text.size() && rows.size() < kMaxRows) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (header) {
            header = false;
            if (line == "FgID,FgName,CharNums,CharBeg,CharEnd,CharFailed")
                continue;
        }
        // "%d,%s ,%d,%d,%d,%d": the name ends at the first white space.
        char name[kMaxNameBytes + 1] = {};
        EnrollRecordRow row;
        if (std::sscanf(line.c_str(), "%d,%63s ,%d,%d,%d,%d", &row.fingerId, name, &row.charNums,
                        &row.charBeg, &row.charEnd, &row.charFailed) < 2)
            break; // the pattern no longer matches: the reading stops
        row.finger = name;
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace dactyl::galleryrun
