#include "galleryrun/gallery_run.h"

#include "galleryrun/record_file.h"
#include "galleryrun/timed_call.h"
#include "platform/bmp.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <algorithm>
#include <vector>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

constexpr int kCharacterTransferBytes = 102400;

// One false-reject or false-accept run over the gallery folder.
class SearchRun {
public:
    SearchRun(PSHANDLE handle, unsigned address, const SearchSettings& settings,
              SearchHitTable& hits, SearchHost& host)
        : handle_(handle), address_(address), s_(settings), p_(settings.gallery), hits_(hits),
          host_(host), image_(PS_IMAGE_BUFFER_BYTES) {}

    SearchOutcome run();

private:
    enum class Step { NextFile, EndRun };

    Step searchImage(const std::string& file, const ImageName& name);
    // The gallery search record: a search line, or the finger's summary. False
    // (and the run failed) when a record could not be written.
    bool recordSearch(int result, const std::string& finger, int sample);
    bool recordFingerSummary();
    bool recordHit(const std::string& file);
    std::string recordFile(const char* name) const {
        return platform::joinPath(RecordFolder(p_), name);
    }
    bool append(const std::string& path, std::string_view line) {
        std::string error;
        if (AppendRecord(path, line, error))
            return true;
        recordWriteFailed(error);
        return false;
    }
    void recordWriteFailed(const std::string& error) {
        fail("ERR: 写记录文件失败! " + error, "writing the record failed: " + error);
        outcome_.recordWriteFailed = true;
        host_.console("Writing the record failed: " + error + "\n");
    }
    void fail(std::string text, std::string english) {
        outcome_.success = false;
        outcome_.text = std::move(text);
        outcome_.error = std::move(english);
        failed_ = true;
    }
    bool searched(const ImageName& name, SearchKind kind) const {
        const bool listed =
            std::any_of(enrolled_.begin(), enrolled_.end(),
                        [&](const EnrollRecordRow& row) { return row.finger == name.finger; });
        return name.sample >= p_.nFgN_Search_Beg && name.sample <= p_.nFgN_Search_End &&
               ((kind == SearchKind::FalseReject && listed) ||
                (kind == SearchKind::FalseAccept && !listed));
    }

    PSHANDLE handle_;
    unsigned address_;
    const SearchSettings& s_;
    const GalleryParameters& p_;
    SearchHitTable& hits_;
    SearchHost& host_;
    std::vector<unsigned char> image_;
    std::vector<EnrollRecordRow> enrolled_;
    SearchOutcome outcome_;
    bool failed_ = false;
    SearchKind kind_ = SearchKind::None; // as the checks were before the current image

    std::string finger_;
    int fingerSearches_ = 0;
    std::string searchResult_;
};

SearchOutcome SearchRun::run() {
    kind_ = host_.kind();
    outcome_.kind = kind_;
    if (!platform::folderExists(p_.strBmpDir)) {
        fail("ERR: 图库不存在!!!", "no gallery folder " + p_.strBmpDir);
        return outcome_;
    }
    if (!ReadEnrollRecord(recordFile(kEnrollRecordFile), enrolled_)) {
        fail("ERR: 记录文件不存在!",
             "no record of an enrollment: cannot read " + recordFile(kEnrollRecordFile));
        return outcome_;
    }
    hits_.ResetSearchHits();
    host_.notice("正在进行图库自动搜索中...\r\n这需要一点时间，请耐心等待!",
                 ">>Please wait for auto search...", false);
    const std::int64_t t0 = platform::clock().nowMs();

    const std::vector<std::string> files = platform::listBmpFiles(p_.strBmpDir);
    const int total = static_cast<int>(files.size());
    // Progress counts the images the run will search (as the checks are now).
    int toSearch = 0, passed = 0;
    for (const std::string& file : files)
        if (const auto name = SplitImageName(file, p_.nFgNLen); name && searched(*name, kind_))
            ++toSearch;
    bool newFinger = false;
    for (int i = 0; i < total; ++i) {
        host_.progress(std::min(passed, toSearch), toSearch);
        if (host_.cancelled()) {
            outcome_.cancelled = true;
            break;
        }
        const std::string& file = files[std::size_t(i)];
        const std::optional<ImageName> name =
            detail::nameOrSkip(host_, file, p_.nFgNLen, outcome_.skippedNames);
        if (!name)
            continue;
        if (searched(*name, host_.kind()))
            ++passed;
        const bool listed =
            std::any_of(enrolled_.begin(), enrolled_.end(),
                        [&](const EnrollRecordRow& row) { return row.finger == name->finger; });
        kind_ = host_.kind();
        if ((kind_ == SearchKind::FalseReject && !listed) ||
            (kind_ == SearchKind::FalseAccept && listed))
            continue;
        if (name->finger != finger_)
            newFinger = true;
        if (name->sample < p_.nFgN_Search_Beg)
            continue;
        if (name->sample > p_.nFgN_Search_End || newFinger) {
            if (kind_ == SearchKind::FalseReject && fingerSearches_ > 0 && !recordFingerSummary())
                break;
            fingerSearches_ = 0;
            hits_.ResetSearchHits();
            finger_ = name->finger;
            newFinger = false;
            if (name->sample > p_.nFgN_Search_End)
                continue;
            if (outcome_.searches >= p_.nFg_Search_MaxNum)
                break;
        }
        if (searchImage(file, *name) == Step::EndRun)
            break;
    }
    outcome_.elapsedMs = platform::clock().nowMs() - t0;
    if (failed_)
        return outcome_;
    host_.progress(toSearch, toSearch);
    kind_ = host_.kind();
    if (kind_ == SearchKind::FalseReject && fingerSearches_ > 0) {
        if (!recordFingerSummary())
            return outcome_;
        hits_.ResetSearchHits();
    }
    if (kind_ != SearchKind::None)
        outcome_.kind = kind_;
    outcome_.success = true;
    if (outcome_.kind == SearchKind::FalseAccept)
        outcome_.text =
            formatText("图库自动认假测试完成!\r\n共进行测试 %d 次, 认假 %d 次.\r\n总耗时 %d ms.",
                       outcome_.searches, outcome_.hits, int(outcome_.elapsedMs));
    else
        outcome_.text = formatText(
            "图库自动拒真测试完成!\r\n共进行测试 %d 次, 识别失败 %d 次.\r\n总耗时 %d ms.",
            outcome_.searches, outcome_.searches - outcome_.hits, int(outcome_.elapsedMs));
    return outcome_;
}

SearchRun::Step SearchRun::searchImage(const std::string& file, const ImageName& name) {
    const std::string path = platform::joinPath(p_.strBmpDir, file);
    int bytes = 0;
    const int read = PSGetImgDataFromBMP(handle_, path.c_str(), image_.data(), &bytes);
    if (read != PS_OK) {
        // Not a search: an image the library cannot take says nothing about the module.
        ++outcome_.unreadable;
        host_.console(formatText("Skipped %s: %s\n", path.c_str(), PSErr2Str(read)));
        return Step::NextFile;
    }
    const SearchRecordOptions& records = s_.records;
    if (!records.tempImage.empty())
        platform::copyFile(path, records.tempImage);

    int result = detail::timedCall(host_, "PSDownImage. ret=%d. TM= %d ms.\n", [&] {
        return PSDownImage(handle_, address_, image_.data(), bytes);
    });
    if (result != PS_OK) {
        fail(formatText("ERR: 下载图像到设备失败(ret=%d).\r\n", result),
             formatText("downloading %s to the module failed (%d): %s", path.c_str(), result,
                        PSErr2Str(result)));
        return Step::EndRun;
    }
    result = detail::timedCall(host_, "PSGenChar. ret=%d. TM= %d ms.\n",
                               [&] { return PSGenChar(handle_, address_, 1); });
    if (result != PS_OK) {
        ++outcome_.charFailures;
        searchResult_ = formatText("ERR: 提取特征失败(ret=%d).", result);
        return recordSearch(result, finger_, name.sample) ? Step::NextFile : Step::EndRun;
    }
    if (records.saveSearchCharacters && records.saveCopies && !records.tempCharacter.empty()) {
        std::vector<unsigned char> character(kCharacterTransferBytes, 0);
        int length = kCharacterTransferBytes;
        if (PSUpChar(handle_, address_, s_.mergeMode + 1, character.data(), &length) == PS_OK &&
            length >= 0 && length <= kCharacterTransferBytes)
            platform::writeFileBytes(records.tempCharacter,
                                     {character.data(), std::size_t(length)});
    }
    int fingerId = 0, score = 0, ms = 0;
    result = detail::timedCall(
        host_, "PSSearch. ret=%d. TM= %d ms.\n\n",
        [&] { return PSSearch(handle_, address_, 1, 0, s_.capacity, &fingerId, &score); }, &ms);
    if (result == PS_OK) {
        ++outcome_.hits;
        searchResult_ =
            formatText("搜索到手指! FingerID=%d, Time= %d ms, Socre= %d.", fingerId, ms, score);
        hits_.RecordSearchHit(fingerId);
        if (records.saveSearchCharacters) {
            host_.saveFoundTemplate(fingerId);
            if (!recordHit(file))
                return Step::EndRun;
        }
    } else {
        searchResult_ = formatText("未搜索到手指.  ret=%d, Time= %d ms, Socre= 0.", result, ms);
        hits_.RecordSearchHit(-1);
    }
    ++outcome_.searches;
    ++fingerSearches_;
    const int perFinger = p_.nFgN_Search_End - p_.nFgN_Search_Beg + 1;
    host_.searchStatus(formatText("(%s): %d / %d\r\n总  计: nAll=%d, nSucc=%d\r\n识别率: %0.6f%%",
                                  finger_.c_str(), fingerSearches_, perFinger, outcome_.searches,
                                  outcome_.hits, outcome_.hits * 100.0 / outcome_.searches));
    return recordSearch(result, finger_, name.sample) ? Step::NextFile : Step::EndRun;
}

bool SearchRun::recordSearch(int result, const std::string& finger, int sample) {
    const std::string line =
        formatText("%s(%d): %s\r\n", finger.c_str(), sample, searchResult_.c_str());
    if (kind_ == SearchKind::FalseReject) {
        if (!(s_.records.rejectLinesOnlyForMisses && result == PS_OK) &&
            !append(recordFile(kFalseRejectRecordFile), line))
            return false;
        hits_.lastSample = sample;
        if (hits_.firstSample < 0)
            hits_.firstSample = sample;
    } else if (kind_ == SearchKind::FalseAccept) {
        // Opened for every search; only hits leave a line.
        return append(recordFile(kFalseAcceptRecordFile), result == PS_OK ? line : "");
    }
    return true;
}

bool SearchRun::recordFingerSummary() {
    return append(recordFile(kFalseRejectRecordFile),
                  FormatHitSummary(formatText("// 手指测试%d次, 搜索结果 FgID:", fingerSearches_),
                                   hits_, "%d(%d 次), ", "未搜索到(%d 次).\r\n\r\n")) &&
           append(recordFile(kFalseRejectSummaryFile),
                  FormatHitSummary(
                      formatText("//%s(%d-%d),手指测试 %d 次, 搜索结果 FgID:", finger_.c_str(),
                                 hits_.firstSample, hits_.lastSample, fingerSearches_),
                      hits_, "%d( %d 次), ", "未搜索到( %d 次).\r\n"));
}

bool SearchRun::recordHit(const std::string& file) {
    const SearchRecordOptions& records = s_.records;
    if (kind_ == SearchKind::None || !records.saveSearchCharacters)
        return true;
    const std::string title = file.substr(0, file.size() - 4);
    const bool falseAccept = kind_ == SearchKind::FalseAccept;
    const std::string folder =
        platform::joinPath(records.programFolder, falseAccept ? "F_Finger" : "T_Finger");
    platform::createFolder(folder);
    if (records.saveCopies) {
        const std::pair<const std::string*, std::string> copies[] = {
            {&records.tempImage, title + "_Finger.bmp"},
            {&records.tempCharacter, title + "_Char.dat"},
            {&records.tempTemplate, title + "_MB.mb"},
        };
        for (const auto& [from, name] : copies) {
            std::string error;
            if (!from->empty() && platform::fileExists(*from) &&
                !CopyRecordFile(*from, platform::joinPath(folder, name), error)) {
                recordWriteFailed(error);
                return false;
            }
        }
    }
    if (!append(platform::joinPath(folder, "Index.txt"),
                formatText("%s: %s\r\n", title.c_str(), searchResult_.c_str())))
        return false;
    if (falseAccept && records.stopAtFalseAccept)
        host_.falseAcceptStop();
    return true;
}

} // namespace

SearchOutcome RunGallerySearch(PSHANDLE handle, unsigned address, const SearchSettings& settings,
                               SearchHitTable& hits, SearchHost& host) {
    return SearchRun(handle, address, settings, hits, host).run();
}

std::string SearchCompletionTextEnglish(const SearchOutcome& outcome) {
    if (!outcome.success)
        // A record that could not be written is named, with the system's reason.
        return outcome.recordWriteFailed ? "Auto Search failed! " + outcome.error
                                         : "Auto Search failed!";
    if (outcome.searches == 0)
        return formatText("Auto Search finished: no image of the gallery fits the search "
                          "(no rate).\r\nTime used: %d ms.",
                          int(outcome.elapsedMs));
    if (outcome.kind == SearchKind::FalseAccept)
        return formatText("Auto Search finished (FAR)!\r\nSearches: %d, false accepts: %d "
                          "(%0.4f%%).\r\nTime used: %d ms.",
                          outcome.searches, outcome.hits, outcome.hits * 100.0 / outcome.searches,
                          int(outcome.elapsedMs));
    const int misses = outcome.searches - outcome.hits;
    return formatText("Auto Search finished (FRR)!\r\nSearches: %d, not found: %d "
                      "(%0.4f%%).\r\nTime used: %d ms.",
                      outcome.searches, misses, misses * 100.0 / outcome.searches,
                      int(outcome.elapsedMs));
}

} // namespace dactyl::galleryrun
