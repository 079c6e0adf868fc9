#include "galleryrun/gallery_run.h"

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
    void fail(std::string text) {
        outcome_.success = false;
        outcome_.text = std::move(text);
        failed_ = true;
    }

    PSHANDLE handle_;
    unsigned address_;
    const EnrollSettings& s_;
    const GalleryParameters& p_;
    EnrollHost& host_;
    std::vector<unsigned char> image_;
    std::string recordPath_;
    EnrollOutcome outcome_;
    bool failed_ = false;

    // The finger being collected.
    std::string finger_;
    bool complete_ = false; // enough characters; its further images are skipped
    int buffer_ = 1;        // next character buffer; buffer_ - 1 characters collected
    int firstSample_ = -1;
    int lastSample_ = -1;
    int failedImages_ = 0;
    int userAddress_ = 0;
};

EnrollOutcome EnrollRun::run() {
    recordPath_ = platform::joinPath(p_.strBmpDir, kEnrollRecordFile);
    if (!platform::writeGbkText(recordPath_, kEnrollRecordHeader)) {
        fail("ERR: 创建记录文件失败!");
        return outcome_;
    }
    PSSetImgSize(p_.nFg_W, p_.nFg_H, p_.nFg_W * p_.nFg_H);
    host_.notice("正在进行图库自动录入中...\r\n这需要一点时间，请耐心等待!",
                 "正在进行图库自动录入中...\r\n这需要一点时间，请耐心等待!", false);
    if (const int result = PSEmpty(handle_, address_); result != PS_OK) {
        const std::string text = PSErr2Str(result);
        host_.notice(text, text, true);
        fail(text);
        return outcome_;
    }
    host_.libraryEmptied();
    userAddress_ = s_.startFingerId;
    outcome_.nextFingerId = userAddress_;
    if (!platform::folderExists(p_.strBmpDir)) {
        host_.notice("图库不存在!!!", "图库不存在!!!", true);
        fail("图库不存在!!!");
        return outcome_;
    }

    const std::int64_t t0 = platform::clock().nowMs();
    const std::vector<std::string> files = platform::listBmpFiles(p_.strBmpDir);
    const int total = static_cast<int>(files.size());
    bool ended = false;
    for (int i = 0; i < total && !ended; ++i) {
        host_.progress(i, total);
        if (host_.cancelled()) {
            outcome_.cancelled = true;
            break;
        }
        const std::string& file = files[std::size_t(i)];
        const std::optional<ImageName> name =
            detail::nameOrSkip(host_, file, p_.nFgNLen, outcome_.skippedNames);
        if (!name)
            continue;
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
    if (!ended && !outcome_.cancelled)
        finishFinger();
    host_.progress(total, total);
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
}

void EnrollRun::processImage(const std::string& path, const ImageName& name) {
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

EnrollRun::Next EnrollRun::finishFinger() {
    if (buffer_ == 1)
        return Next::Continue;
    if (s_.mergeMode == 0) {
        const int result = detail::timedCall(host_, "PSRegModule. ret=%d. TM= %d ms.\n",
                                             [&] { return PSRegModule(handle_, address_); });
        if (result != PS_OK) {
            fail(formatText("合并特征不正常(ret=%d).\r\n", result));
            return Next::End;
        }
    }
    const int result = detail::timedCall(host_, "PSStoreChar. ret=%d. TM= %d ms.\n\n", [&] {
        return PSStoreChar(handle_, address_, 1, userAddress_);
    });
    if (result != PS_OK) {
        fail(formatText("存放模板不正常(ret=%d).\r\n", result));
        return Next::End;
    }
    platform::appendGbkText(recordPath_,
                            formatText("%d,%s ,%d,%d,%d,%d\r\n", userAddress_, finger_.c_str(),
                                       buffer_, firstSample_, lastSample_, failedImages_));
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
