#include "ops/enroll.h"

#include "app/console.h"
#include "app/ui_language.h"
#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "ops/auto_operations.h"
#include "ops/option_flags.h"
#include "ops/press_image.h"
#include "ops/results.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "opscore/enroll_presses.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QLineEdit>
#include <QPalette>
#include <algorithm>
#include <cstdio>

namespace dactyl::ops {

std::atomic<int>& UserAddress() {
    static std::atomic<int> address{0};
    return address;
}

// --- CDlgUser ----------------------------------------------------------------

namespace {

using K = ui::ControlKind;

const ui::ControlEntry kUserControls[] = {
    {1001, K::GroupBox, "设置", 7, 4, 160, 36},
    {1002, K::Label, "FingerID: ", 18, 19, 40, 10},
    {1058, K::Edit, "", 60, 17, 60, 12},
    {ui::kStaticId, K::Label, "[0,99999]", 124, 19, 38, 10, ui::Hidden},
    {1, K::Button, "OK", 30, 46, 50, 14, ui::DefaultButton},
    {2, K::Button, "Cancel", 94, 46, 50, 14},
};
const ui::DialogLayout kUserDialog{"设置用户地址", 174, 65, "Arial", 9, kUserControls};

const ui::ControlEntry kNumControls[] = {
    {ui::kStaticId, K::GroupBox, "值设置", 7, 4, 151, 54},
    {1078, K::Label, "", 14, 16, 138, 18},
    {ui::kStaticId, K::Label, "NUM: ", 14, 39, 26, 10},
    {1058, K::Edit, "", 42, 37, 60, 12},
    {1, K::Button, "确定", 30, 64, 50, 14, ui::DefaultButton},
    {2, K::Button, "取消", 90, 64, 50, 14},
};
const ui::DialogLayout kNumDialog{"值设定", 165, 84, "MS Shell Dlg", 9, kNumControls};

} // namespace

CDlgUser::CDlgUser(unsigned fingerId, QWidget* parent)
    : ui::TemplateDialog(kUserDialog, parent), fingerId_(fingerId) {
    const bool chinese = app::IsChineseInterface();
    setWindowTitle(chinese ? QStringLiteral("设置用户地址") : QStringLiteral("User Address"));
    setCaption(1001, chinese ? QStringLiteral("设置") : QStringLiteral("Setting"));
    setCaption(1, chinese ? QStringLiteral("确定") : QStringLiteral("OK"));
    setCaption(2, chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
    if (QWidget* edit = control(1058)) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Text, QColor(250, 50, 50));
        edit->setPalette(palette);
    }
    ui::DataExchange push(*this, ui::DataExchange::Push);
    push.unsignedNumber(1058, fingerId_);
    onClicked(1, [this] { OnOK(); });
    onClicked(2, [this] { reject(); });
}

void CDlgUser::OnOK() {
    unsigned value = fingerId_;
    ui::DataExchange take(*this, ui::DataExchange::Take);
    take.unsignedNumber(1058, value, 0, 99999);
    if (!take.ok())
        return;
    fingerId_ = value;
    accept();
}

std::optional<unsigned> CDlgUser::Ask(QWidget* parent, unsigned fingerId) {
    return ui::callOnInterfaceThread([&]() -> std::optional<unsigned> {
        CDlgUser dialog(fingerId, parent);
        if (ui::prompts().runDialog(dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog.fingerId();
    });
}

// --- CDlgNum -----------------------------------------------------------------

CDlgNum::CDlgNum(const QString& prompt, QWidget* parent) : ui::TemplateDialog(kNumDialog, parent) {
    setCaption(1078, prompt);
    ui::DataExchange push(*this, ui::DataExchange::Push);
    push.unsignedNumber(1058, number_);
    onClicked(1, [this] { OnOK(); });
    onClicked(2, [this] { reject(); });
}

void CDlgNum::OnOK() {
    unsigned value = number_;
    ui::DataExchange take(*this, ui::DataExchange::Take);
    take.unsignedNumber(1058, value, 1, 99);
    if (!take.ok())
        return;
    number_ = value;
    accept();
}

std::optional<unsigned> CDlgNum::Ask(QWidget* parent, const QString& prompt) {
    return ui::callOnInterfaceThread([&]() -> std::optional<unsigned> {
        CDlgNum dialog(prompt, parent);
        if (ui::prompts().runDialog(dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog.number();
    });
}

// --- enrollment records ------------------------------------------------------

namespace {

std::string enrollFolder() {
    const std::string folder = platform::joinPath(platform::programFolder(), "IMG_Enroll");
    platform::createFolder(folder);
    return folder;
}

std::string pressName(int fingerId, int press) {
    char name[64];
    std::snprintf(name, sizeof name, "%03d%04d.bmp", fingerId, press);
    return name;
}

} // namespace

namespace {
// One line of result.log, whole or not at all; a lost one is named on the console.
void appendResultLine(const std::string& folder, const std::string& line) {
    std::string error;
    if (!platform::appendGbkText(platform::joinPath(folder, "result.log"), line, &error))
        platform::diagnosticPrintf("Enrollment record line lost: %s\n", error.c_str());
}
} // namespace

void SaveEnrollImage(const std::string& imageFile, int fingerId, int press, int result, bool shown,
                     bool saveEnrollImage) {
    if (!saveEnrollImage)
        return;
    const std::string folder = enrollFolder();
    const std::string name = pressName(fingerId, press);
    if (shown)
        platform::copyFile(imageFile, platform::joinPath(folder, name));
    appendResultLine(folder, name + ", ret=" + std::to_string(result) + "\r\n");
}

void LogMergeFailure(int fingerId, int press, int result) {
    appendResultLine(enrollFolder(), pressName(fingerId, press) +
                                         ", ret=" + std::to_string(result) + ", <Merge>\r\n");
}

// --- the overwrite question -----------------------------------------------------

OverwriteAnswer AskOverwrite(WorkerContext& window, TemplateList* list, bool keepOverwrite) {
    const int address = UserAddress();
    bool listed = false;
    if (list)
        window.RunOnWindow([&] { listed = list->IsFingerIDListed(address); });
    if (!listed)
        return OverwriteAnswer::Go;
    if (keepOverwrite) {
        bAddrOverwrite = true;
        return OverwriteAnswer::Go;
    }
    const QString text = app::PickLanguage(
        QStringLiteral("开始录入指纹 FingerID=%1\r\n该地址已经存有用户，是否覆盖?").arg(address),
        QStringLiteral("Start Enroll! FingerID=%1\r\nThe address has user! do you want to "
                       "overwrite?")
            .arg(address));
    if (window.prompts().message(
            QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
            ui::MessageButtons::YesNo) == ui::Answer::Yes) {
        bAddrOverwrite = true;
        return OverwriteAnswer::Go;
    }
    const auto other = window.AskNumber(NumberDialog::UserAddress, unsigned(address));
    if (!other)
        return OverwriteAnswer::End;
    UserAddress() = int(*other);
    return OverwriteAnswer::NewAddress;
}

// --- the worker ---------------------------------------------------------------

namespace {

enum class Outcome { Success, Failure, End };

// The window's texts for the steps of the presses.
class PressTexts : public opscore::PressHost {
public:
    PressTexts(Operation& op, const EnrollSettings& settings, int address)
        : op_(op), window_(op.context()), s_(settings), address_(address) {}

    bool cancelled() override { return op_.Cancelled(); }

    void askForFinger(int press, bool moved) override {
        window_.ShowInfoLang(promptChinese(press, moved), promptEnglish(press, moved), true);
    }

    void captureRetry(int result, int press, bool moved) override {
        const QString error = ResultText(result);
        window_.ShowInfoLang(error + QStringLiteral("\r\n") + promptChinese(press, moved),
                             error + QStringLiteral("\r\n") + promptEnglish(press, moved), false);
    }

    void captureFatal(int result) override { ShowResultError(window_, result); }

    void askForLift() override {
        window_.ShowInfoLang(QStringLiteral("请拿开手指."),
                             QStringLiteral("Please take off finger."), true);
    }

    bool imageTaken() override {
        if (!s_.showImage)
            return true;
        window_.ShowInfoLang(QStringLiteral("图像录入成功! \r\n正在上传..."),
                             QStringLiteral("Get Image Success!\r\nImage transfering..."), true);
        const PressImage image = UploadPressImage(window_, op_.handle(), op_.address(), true);
        const int failed = image.upload != 0 ? image.upload : image.bmp;
        if (IsFatalResult(failed) || op_.Cancelled()) {
            ShowResultError(window_, failed);
            return false;
        }
        if (failed != 0)
            window_.ShowInfo(ResultText(failed), false);
        return true;
    }

    void characterMade(int image, int result) override {
        SaveEnrollImage(s_.temporaryImage, address_, image, result, s_.showImage,
                        s_.saveEnrollImage);
    }

    void falseFinger() override {
        window_.ShowInfoLang(
            QStringLiteral("●﹏● 发现假手指! \r\n请用真手指录入..."),
            QStringLiteral("●﹏● False fingers found! \r\nPlease use real finger..."), false);
    }

    void characterFailed(int result) override {
        const QString error = ResultText(result);
        window_.ShowInfoLang(error + QStringLiteral("\r\n请重新录入!"),
                             error + QStringLiteral("\r\nPlease re-enroll!"), false);
    }

    void mergeFailed(int image, int result) override { LogMergeFailure(address_, image, result); }

    void libraryFull(int result) override { window_.ShowInfo(ResultText(result), false); }

    void console(std::string_view line) override { app::ConsolePrint(std::string(line)); }

private:
    static QString promptChinese(int press, bool moved) {
        return moved ? QStringLiteral("%1.请移动手指...").arg(press)
                     : QStringLiteral("%1.请将手指平放在传感器上...").arg(press);
    }
    static QString promptEnglish(int press, bool moved) {
        return moved ? QStringLiteral("%1.Please move your finger...").arg(press)
                     : QStringLiteral("%1.Please put your finger to sensor...").arg(press);
    }

    Operation& op_;
    WorkerContext& window_;
    const EnrollSettings& s_;
    const int address_;
};

class EnrollRun {
public:
    EnrollRun(Operation& op, const EnrollSettings& settings)
        : op_(op), window_(op.context()), list_(settings.list), s_(settings) {}

    void Run() {
        const auto first =
            window_.AskNumber(NumberDialog::UserAddress, unsigned(UserAddress().load()));
        if (!first)
            return;
        UserAddress() = int(*first);
        for (;;) {
            if (op_.Cancelled())
                return;
            window_.ShowLogo();
            bAddrOverwrite = false;
            if (!CheckOverwrite())
                return;
            if (restart_) {
                restart_ = false;
                continue;
            }
            app::ConsolePrint("------------------\n");
            const int address = UserAddress();
            const Outcome outcome = Presses(address);
            if (outcome == Outcome::End)
                return;
            if (outcome == Outcome::Failure) {
                window_.ShowInfoLang(QStringLiteral("录入失败!"), QStringLiteral("Enroll failed!"),
                                     false);
                platform::clock().sleepMs(580);
                continue;
            }
            Succeeded(address);
            if (s_.runOnce)
                return;
            platform::clock().sleepMs(480);
            if (s_.conEnrollTip)
                window_.MessageBoxLang(successChinese_, successEnglish_,
                                       ui::MessageIcon::Information);
        }
    }

private:
    // The overwrite question. False ends the worker; restart_ asks for
    // another pass with a new user address.
    bool CheckOverwrite() {
        switch (AskOverwrite(window_, list_, s_.keepOverwrite)) {
        case OverwriteAnswer::Go:
            return true;
        case OverwriteAnswer::NewAddress:
            restart_ = true;
            return true;
        case OverwriteAnswer::End:
            break;
        }
        return false;
    }

    Outcome Presses(int address) {
        opscore::PressPlan plan;
        plan.presses = s_.profile.nEn_Num;
        plan.maxTries = s_.profile.nMaxTry;
        plan.mergeMode = s_.profile.nEnrollMode;
        plan.page = address;
        opscore::LibraryPressModule module(op_.handle(), op_.address(), s_.profile.bEnrollImg);
        PressTexts texts(op_, s_, address);
        switch (opscore::RunEnrollPresses(module, plan, texts)) {
        case opscore::PressOutcome::Stored:
            return Outcome::Success;
        case opscore::PressOutcome::Failed:
            return Outcome::Failure;
        case opscore::PressOutcome::Ended:
            break;
        }
        return Outcome::End;
    }

    void Succeeded(int address) {
        if (!bAddrOverwrite) {
            if (list_)
                window_.RunOnWindow([&] { list_->InsertFingerID(address); });
            if (UsesUsedIdFile(op_.capacity()))
                AppendUsedId(UsedIdFilePath(), address);
        }
        successChinese_ = QStringLiteral("用户添加成功!\r\nFingerID = %1.\t").arg(address);
        successEnglish_ = QStringLiteral("Success to enroll!\r\nFingerID = %1.\t").arg(address);
        window_.ShowInfoLang(successChinese_, successEnglish_, true);
        UserAddress() = address + 1;
    }

    Operation& op_;
    WorkerContext& window_;
    TemplateList* list_;
    const EnrollSettings& s_;
    bool restart_ = false;
    QString successChinese_;
    QString successEnglish_;
};

} // namespace

void EnrollWorker(Operation& op, const EnrollSettings& settings) {
    EnrollRun(op, settings).Run();
}

// --- start handlers -----------------------------------------------------------

Enrollment::Enrollment(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list)
    : QObject(&dialog), host_(host), list_(list) {}

void Enrollment::OnEnroll(bool runOnce) {
    if (!TakeValuesAndSelectedDevice(host_))
        return;
    if (runOnce && Flags().autoMode.load() && startAutoEnroll) {
        startAutoEnroll();
        return;
    }
    EnrollSettings settings;
    // The applied sensor type (a type may ask for its number of presses).
    const device::SensorSettings sensor = device::CurrentSensor();
    settings.profile.nEn_Num = sensor.enrollCount;
    settings.profile.nMaxTry = sensor.maxTries;
    settings.profile.bEnrollImg = sensor.enrollImage;
    settings.profile.nEnrollMode = sensor.enrollMode;
    settings.runOnce = runOnce;
    settings.list = &list_;
    StartWorker(host_, runOnce ? RunOnce::Set : RunOnce::Clear, [settings](Operation& op) mutable {
        const WorkerSettings& taken = op.settings();
        settings.showImage = taken.showImage;
        settings.keepOverwrite = taken.keepOverwrite;
        settings.conEnrollTip = taken.options.bConEnrollTip != 0;
        settings.saveEnrollImage = taken.options.bSaveEnrollImg != 0;
        settings.temporaryImage = taken.tempPaths.bmp;
        EnrollWorker(op, settings);
    });
}

Enrollment& AttachEnrollment(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list,
                             device::DeviceListHooks& hooks) {
    auto* enrollment = new Enrollment(dialog, host, list);
    enrollment->startAutoEnroll = [&host, &list] {
        StartAutoEnroll(host, list, device::CurrentSensor().enrollCount);
    };
    dialog.onClicked(2006, [enrollment] { enrollment->OnEnroll(true); });
    dialog.onClicked(2007, [enrollment] { enrollment->OnEnroll(false); });
    hooks.resetEnrollNumber = [] { UserAddress() = 0; };
    return *enrollment;
}

} // namespace dactyl::ops
