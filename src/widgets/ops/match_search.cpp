#include "ops/match_search.h"

#include "app/console.h"
#include "app/ui_language.h"
#include "device/sensor_settings.h"
#include "files/template_files.h"
#include "gallery/search_records.h"
#include "ops/auto_operations.h"
#include "ops/enroll.h"
#include "ops/option_flags.h"
#include "ops/press_image.h"
#include "ops/results.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/replacing_file.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QLabel>
#include <algorithm>
#include <vector>

namespace dactyl::ops {

std::string SearchState::SearchResult() const {
    std::lock_guard lock(mutex_);
    return strSearchResult_;
}

void SearchState::SetSearchResult(std::string text) {
    std::lock_guard lock(mutex_);
    strSearchResult_ = std::move(text);
}

SearchState& Searches() {
    static SearchState state;
    return state;
}

QString SearchStatisticsText(int fingerCount, int limit, int all, int succ) {
    const double rate = all != 0 ? succ * 100.0 / all : 0.0;
    return QString::asprintf("当前采集：%d / %d\r\n总  计：nAll=%d, nSucc=%d\r\n识别率: %0.6f%%",
                             fingerCount, limit, all, succ, rate);
}

// --- CDlgSCntEx -----------------------------------------------------------------

namespace {

using K = ui::ControlKind;

const ui::ControlEntry kCountControls[] = {
    {ui::kStaticId, K::Label, "当前已连续搜索次数:", 10, 12, 80, 10},
    {1082, K::Label, "0", 92, 12, 50, 10},
    {2001, K::Button, "归零", 146, 9, 34, 14},
    {ui::kStaticId, K::Label, "搜索多少次后提示换手指：", 10, 38, 100, 10},
    {1058, K::Edit, "", 112, 36, 60, 12},
    {1, K::Button, "设定", 40, 68, 50, 14, ui::DefaultButton},
    {2, K::Button, "取消", 100, 68, 50, 14},
};
const ui::DialogLayout kCountDialog{"连续搜索计数设置", 187, 91, "System", 10, kCountControls};

} // namespace

CDlgSCntEx::CDlgSCntEx(unsigned limit, int count, QWidget* parent)
    : ui::TemplateDialog(kCountDialog, parent), limit_(limit), count_(count) {
    if (auto* label = controlAs<QLabel>(1082))
        label->setAlignment(Qt::AlignCenter);
    setCaption(1082, QString::number(count_));
    ui::DataExchange push(*this, ui::DataExchange::Push);
    push.unsignedNumber(1058, limit_);
    onClicked(2001, [this] { OnReset(); });
    onClicked(1, [this] { OnOK(); });
    onClicked(2, [this] { reject(); });
}

void CDlgSCntEx::OnReset() {
    count_ = 0;
    setCaption(1082, QStringLiteral("0"));
}

void CDlgSCntEx::OnOK() {
    unsigned value = limit_;
    ui::DataExchange take(*this, ui::DataExchange::Take);
    take.unsignedNumber(1058, value);
    if (!take.ok())
        return;
    if (value < 1 || value > 100000) {
        ui::prompts().message(QStringLiteral("次数设定异常!\n请重新设置!"));
        return;
    }
    limit_ = value;
    accept();
}

std::optional<CDlgSCntEx::Values> CDlgSCntEx::Ask(QWidget* parent, unsigned limit, int count) {
    return ui::callOnInterfaceThread([&]() -> std::optional<Values> {
        CDlgSCntEx dialog(limit, count, parent);
        if (ui::prompts().runDialog(dialog) != QDialog::Accepted)
            return std::nullopt;
        return Values{dialog.limit(), dialog.count()};
    });
}

// --- workers ----------------------------------------------------------------------

namespace {

// Uploads and shows the press image when the check is set; false (text shown)
// when the upload or the file failed.
bool ShowPressImage(Operation& op, bool showImage, bool enableSave) {
    WorkerContext& window = op.context();
    if (!showImage) {
        window.ShowInfoLang(QStringLiteral("图像录入成功!"),
                            QStringLiteral("Success to get image!"), true);
        return true;
    }
    window.ShowInfoLang(QStringLiteral("图像录入成功! \r\n正在上传..."),
                        QStringLiteral("Get Image Success!\r\nImage transfering..."), true);
    const PressImage image = UploadPressImage(window, op.handle(), op.address(), enableSave);
    const int failed = image.upload != 0 ? image.upload : image.bmp;
    if (failed != 0) {
        ShowResultError(window, failed);
        return false;
    }
    return !op.Cancelled();
}

} // namespace

void MatchWorker(Operation& op, const SearchSettings& settings) {
    WorkerContext& window = op.context();
    // Checked by the start handler before the frame; taken from there.
    const int fingerId = settings.fingerId;
    if (fingerId < 0) {
        window.ShowInfoLang(QStringLiteral("先请选定要比对的模板! ×"),
                            QStringLiteral("Please select the template first. "), false);
        return;
    }
    const PSHANDLE h = op.handle();
    const unsigned a = op.address();
    window.ShowLogo();
    const int l = PSLoadChar(h, a, 2, fingerId);
    if (l != 0) {
        window.ShowInfo(ResultText(l), true);
        return;
    }
    window.ShowInfoLang(QStringLiteral("请将手指平放在传感器上..."),
                        QStringLiteral("Please put your finger to sensor..."), true);
    int r = PSGetImage(h, a);
    // A cancel shows the text of the last poll the module answered.
    int lastAnswer = r == result::kCancelled ? result::kNoFinger : r;
    while (r != 0) {
        r = PSGetImage(h, a);
        if (r != result::kCancelled)
            lastAnswer = r;
        if (op.Cancelled() || IsFatalResult(r)) {
            window.ShowInfo(ResultText(lastAnswer), false);
            return;
        }
    }
    if (!ShowPressImage(op, settings.showImage, false))
        return;
    const int g = PSGenChar(h, a, 1);
    if (g != 0) {
        app::ConsolePrintf("[单一比对] PSGenChar, ret=0x%X(%d)\n", unsigned(g), g);
        window.ShowInfo(ResultText(g), false);
        return;
    }
    int score = 0;
    const auto t0 = platform::clock().nowMs();
    const int m = PSMatch(h, a, &score);
    const int elapsed = int(platform::clock().nowMs() - t0);
    app::ConsolePrintf("[单一比对] PSMatch, ret=0x%X(%d), nScore=%d\n", unsigned(m), m, score);
    if (m == 0 && score >= 50)
        window.ShowInfoLang(
            QString::asprintf("比对通过!   FingerID=%d\r\n用时: %d 毫秒.\r\n得分: %d", fingerId,
                              elapsed, score),
            QString::asprintf("Pass!   FingerID=%d\r\nTime used: %d ms\r\nScore: %d", fingerId,
                              elapsed, score),
            true);
    else
        window.ShowInfoLang(
            QString::asprintf("比对失败!   FingerID=%d\r\n用时: %d 毫秒.\r\n得分: %d", fingerId,
                              elapsed, score),
            QString::asprintf("Deny!   FingerID=%d\r\nTime used: %d ms\r\nScore: %d", fingerId,
                              elapsed, score),
            false);
}

namespace {

class SearchRun {
public:
    SearchRun(Operation& op, const SearchSettings& settings)
        : op_(op), window_(op.context()), s_(settings), o_(settings.options), st_(Searches()),
          hits_(SearchHits()) {}

    void Run() {
        if (!s_.runOnce)
            st_.nFingerSearchCnt = 0;
        hits_.ResetSearchHits();
        window_.ShowInfoLang(QStringLiteral(">>请将手指平放在传感器上..."),
                             QStringLiteral(">>Please put your finger to sensor..."), true);
        window_.ShowLogo();
        if (op_.Cancelled())
            return;
        while (Cycle()) {
        }
    }

private:
    // One search; false ends the worker.
    bool Cycle() {
        const PSHANDLE h = op_.handle();
        const unsigned a = op_.address();
        if (st_.nFingerSearchCnt == 0 && s_.falseRejectCheck && !retry_) {
            const int proposed = st_.nExpectFingerID + 1;
            st_.nExpectFingerID = proposed;
            const auto chosen =
                window_.AskNumber(NumberDialog::UserAddress, unsigned(std::max(proposed, 0)));
            if (!chosen)
                return false;
            st_.nExpectFingerID = int(*chosen);
        }
        int r = PSGetImage(h, a);
        if (o_.bCkTakeOfFinger && r == 0 && !lifted_) {
            do {
                if (op_.Cancelled())
                    return false;
                platform::clock().sleepMs(o_.nSeachImgSleep);
                r = PSGetImage(h, a);
            } while (r == 0);
        }
        while (r != 0) {
            if (o_.bCkTakeOfFinger)
                lifted_ = true;
            r = PSGetImage(h, a);
            if (op_.Cancelled())
                return false;
            if (IsFatalResult(r)) {
                ShowResultError(window_, r);
                return false;
            }
        }
        if (o_.bCkTakeOfFinger)
            lifted_ = false;
        if (!ShowPressImage(op_, s_.showImage, true))
            return false;
        window_.ShowInfoLang(QStringLiteral("图像录入成功,搜索中..."),
                             QStringLiteral("Success to enroll,Searching..."), true);

        const int g = PSGenChar(h, a, 1);
        if (g != 0) {
            app::ConsolePrintf("[搜索]PSGenChar, ret = 0x%X(%d)\n", unsigned(g), g);
            if (op_.Cancelled())
                return false;
            if (IsFatalResult(g)) {
                ShowResultError(window_, g);
                return false;
            }
            if (g == result::kFalseFinger)
                window_.ShowInfoLang(QStringLiteral("●﹏● 发现假手指!"),
                                     QStringLiteral("●﹏● False fingers found!"), false);
            else
                window_.ShowInfo(ResultText(g) + QStringLiteral(".\r\n请重新放手指..."), false);
            retry_ = true;
            return !op_.Cancelled();
        }
        retry_ = false;
        const bool keepCopies = o_.bSaveSCharMB && o_.bSaveSCharX;
        if (keepCopies)
            KeepSearchCharacter();

        int found = -1, score = 0;
        const auto t0 = platform::clock().nowMs();
        const int s = PSSearch(h, a, 1, 0, op_.capacity(), &found, &score);
        app::ConsolePrintf("[搜索]PSSearch, ret = 0x%X(%d)\n", unsigned(s), s);
        const int elapsed = int(platform::clock().nowMs() - t0);
        Report(s, found, score, elapsed, keepCopies);

        gallery::SearchRecordContext records = RecordContext();
        gallery::WriteFalseRejectRecord(records, s, st_.nFingerSearchCnt + 1, st_.nSearchCntLimit,
                                        hits_);
        if (o_.bSearchCntEx && !Count(s))
            return false;
        if (Flags().searchTally) {
            ++total_;
            (s == 0 ? successes_ : failures_)++;
            if (total_ >= o_.nSearchCntNum) {
                window_.ShowInfo(
                    QString::asprintf("Succ : %d   Failed : %d", successes_, failures_), true);
                return false;
            }
        }
        if (s == 0 && o_.bJudgeID_RT && s_.falseRejectCheck && found != st_.nExpectFingerID) {
            const QString text = QString::asprintf(
                "预设FingerID与搜索到的FingerID不一致!\n(预设FgID=%d, 搜索FgID=%d).\n\n"
                "请确认预设ID是否输入正确，或是发生了认假?\n按OK继续操作，按Cancel退出搜索.",
                st_.nExpectFingerID.load(), found);
            if (window_.prompts().message(text, ui::MessageButtons::OkCancel,
                                          QStringLiteral("温馨提示")) != ui::Answer::Ok)
                return false;
        }
        if (s_.runOnce)
            return false;
        platform::clock().sleepMs(12);
        return !op_.Cancelled();
    }

    // The search character into the temporary character file.
    void KeepSearchCharacter() {
        std::vector<unsigned char> buffer(files::kTemplateTransferBytes, 0);
        int length = files::kTemplateTransferBytes;
        if (PSUpChar(op_.handle(), op_.address(), s_.enrollMode + 1, buffer.data(), &length) != 0)
            return;
        length = std::clamp(length, 0, files::kTemplateTransferBytes);
        // The old whole file or the new whole one; a failure is named on the console.
        platform::ReplacingFile file(s_.tempPaths.dat);
        if (!file.write({buffer.data(), std::size_t(length)}) || !file.commit())
            platform::diagnosticPrintf("Search character not kept: %s\n", file.error().c_str());
    }

    void Report(int s, int found, int score, int elapsed, bool keepCopies) {
        if (s == 0) {
            window_.ShowInfoLang(
                QString::asprintf("找到相同手指! √  FingerID=%d\r\n用时: %d 毫秒.\t得分: "
                                  "%d\r\n>>请换手指...",
                                  found, elapsed, score),
                QString::asprintf("Find same finger! √  FingerID=%d\r\nTime used: %d ms\tScore: "
                                  "%d\r\n>>Please take another finger to sensor...",
                                  found, elapsed, score),
                true);
            st_.SetSearchResult(platform::formatText(
                "搜索到手指! FingerID=%d, 用时: %d 毫秒, 得分: %d", found, elapsed, score));
            if (keepCopies) {
                files::FoundTemplateTarget target;
                target.handle = op_.handle();
                target.address = op_.address();
                target.kind = op_.device().kind;
                target.templateListEmpty = ListIsEmpty();
                target.saveCopies = o_.bSaveSCharX != 0;
                target.path = s_.tempPaths.mb;
                files::SaveFoundTemplate(target, found);
            }
            gallery::WriteFalseAcceptRecord(RecordContext());
            hits_.RecordSearchHit(found);
            return;
        }
        if (s == result::kFalseFinger)
            window_.ShowInfoLang(QStringLiteral("⊙﹏⊙‖∣°发现假手指!!"),
                                 QStringLiteral("⊙﹏⊙‖∣°False fingers found!!"), false);
        else if (o_.bReFinger && elapsed <= o_.nSpTime)
            window_.ShowInfoLang(QStringLiteral("手指未拿开或指纹残留!"),
                                 QStringLiteral("Please take another finger to sensor..."), false);
        else
            window_.ShowInfoLang(
                QString::asprintf("没有找到相同的手指!  × \r\n用时: %d 毫秒.\r\n>>请换手指...",
                                  elapsed),
                QString::asprintf("Not Find same finger!  × \r\nTime used: %d ms.\r\n>>Please "
                                  "take another finger to sensor...",
                                  elapsed),
                false);
        st_.SetSearchResult(platform::formatText(
            "未搜索到手指. ret=%d, 用时: %d 毫秒. 算法返回得分: %d", s, elapsed, score));
        hits_.RecordSearchHit(-1);
    }

    // Statistics of a counted run; false when the worker is to end.
    bool Count(int s) {
        ++st_.nAll;
        if (s == 0)
            ++st_.nSucc;
        ++st_.nFingerSearchCnt;
        window_.SetControlText(1081, SearchStatisticsText(st_.nFingerSearchCnt, st_.nSearchCntLimit,
                                                          st_.nAll, st_.nSucc));
        if (st_.nFingerSearchCnt >= st_.nSearchCntLimit) {
            window_.prompts().message(QStringLiteral("此手指搜索次数已满，请换手指"));
            st_.nFingerSearchCnt = 0;
            hits_.ResetSearchHits();
        }
        return true;
    }

    gallery::SearchRecordContext RecordContext() const {
        gallery::SearchRecordContext context;
        context.options = o_;
        context.falseAcceptCheck = s_.falseAcceptCheck;
        context.falseRejectCheck = s_.falseRejectCheck;
        context.tempPaths = s_.tempPaths;
        context.searchResult = st_.SearchResult();
        context.nAll = st_.nAll;
        context.nExpectFingerID = st_.nExpectFingerID;
        return context;
    }

    bool ListIsEmpty() {
        int rows = 0;
        if (s_.list)
            window_.RunOnWindow([&] { rows = s_.list->RowCount(); });
        return rows == 0;
    }

    Operation& op_;
    WorkerContext& window_;
    const SearchSettings& s_;
    const app::SensorOptions& o_;
    SearchState& st_;
    SearchHitTable& hits_;
    bool lifted_ = true;
    bool retry_ = false;
    int total_ = 0, successes_ = 0, failures_ = 0;
};

} // namespace

void SearchWorker(Operation& op, const SearchSettings& settings) {
    SearchRun(op, settings).Run();
}

// --- start handlers -----------------------------------------------------------------

MatchSearch::MatchSearch(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list)
    : QObject(&dialog), dialog_(dialog), host_(host), list_(list) {}

// After TakeValues: the window's settings as the controls left them.
SearchSettings MatchSearch::TakeSettings(bool runOnce) const {
    const WorkerSettings taken = host_.TakeWorkerSettings();
    SearchSettings settings;
    settings.options = taken.options;
    settings.enrollMode = device::CurrentSensor().enrollMode;
    settings.showImage = taken.showImage;
    settings.falseAcceptCheck = taken.falseAccept;
    settings.falseRejectCheck = taken.falseReject;
    settings.runOnce = runOnce;
    settings.tempPaths = taken.tempPaths;
    settings.list = &list_;
    return settings;
}

void MatchSearch::OnMatch() {
    if (!TakeValuesAndSelectedDevice(host_))
        return;
    SearchSettings settings = TakeSettings(true);
    settings.fingerId = list_.nSelFingerID;
    if (settings.fingerId < 0) {
        host_.ShowInfoLang(QStringLiteral("先请选定要比对的模板! ×"),
                           QStringLiteral("Please select the template first. "), false);
        return;
    }
    StartWorker(host_, RunOnce::Keep, [settings](Operation& op) { MatchWorker(op, settings); });
}

void MatchSearch::OnSearch(bool runOnce) {
    if (!TakeValuesAndSelectedDevice(host_))
        return;
    if (runOnce && Flags().autoMode.load() && startAutoIdentify) {
        startAutoIdentify();
        return;
    }
    if (!runOnce) {
        bRunOnce = 0;
        if (list_.RowCount() == 0) {
            host_.ShowInfoLang(QStringLiteral("指纹库为空! ×"),
                               QStringLiteral("The fingerprint Templates is empty. "), false);
            host_.MessageBoxLang(QStringLiteral("指纹库为空! ×"),
                                 QStringLiteral("The fingerprint Templates is empty. "));
            return;
        }
        if (host_.TakeWorkerSettings().options.bSearchCntEx) {
            SearchState& st = Searches();
            const auto values = CDlgSCntEx::Ask(&dialog_, unsigned(st.nSearchCntLimit), st.nAll);
            if (!values)
                return;
            st.nAll = values->count;
            st.nSearchCntLimit = int(values->limit);
            if (st.nAll < 1)
                st.nSucc = 0;
        }
    }
    StartWorker(host_, runOnce ? RunOnce::Set : RunOnce::Clear,
                [settings = TakeSettings(runOnce)](Operation& op) { SearchWorker(op, settings); });
}

MatchSearch& AttachMatchSearch(ui::TemplateDialog& dialog, OperationHost& host,
                               TemplateList& list) {
    auto* ops = new MatchSearch(dialog, host, list);
    ops->startAutoIdentify = [&host, &list] { StartAutoIdentify(host, list); };
    dialog.onClicked(2008, [ops] { ops->OnMatch(); });
    dialog.onClicked(2009, [ops] { ops->OnSearch(true); });
    dialog.onClicked(2010, [ops] { ops->OnSearch(false); });
    return *ops;
}

} // namespace dactyl::ops
