#include "ops/enroll.h"

#include "app/console.h"
#include "app/main_window.h"
#include "app/ui_language.h"
#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "ops/auto_operations.h"
#include "ops/press_image.h"
#include "ops/results.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/clock.h"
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
        if (dialog.exec() != QDialog::Accepted)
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
        if (dialog.exec() != QDialog::Accepted)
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

void SaveEnrollImage(const std::string& imageFile, int fingerId, int press, int result, bool shown,
                     bool saveEnrollImage) {
    if (!saveEnrollImage)
        return;
    const std::string folder = enrollFolder();
    const std::string name = pressName(fingerId, press);
    if (shown)
        platform::copyFile(imageFile, platform::joinPath(folder, name));
    platform::appendGbkText(platform::joinPath(folder, "result.log"),
                            name + ", ret=" + std::to_string(result) + "\r\n");
}

void LogMergeFailure(int fingerId, int press, int result) {
    platform::appendGbkText(platform::joinPath(enrollFolder(), "result.log"),
                            pressName(fingerId, press) + ", ret=" + std::to_string(result) +
                                ", <Merge>\r\n");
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

class EnrollRun {
public:
    EnrollRun(Operation& op, const EnrollSettings& settings)
        : op_(op), window_(op.context()), list_(settings.list), s_(settings),
          presses_(std::max(1, settings.profile.nEn_Num)), maxTry_(settings.profile.nMaxTry),
          mode_(settings.profile.nEnrollMode) {}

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
            const Outcome outcome = maxTry_ < 1 ? Outcome::Failure : Presses(address);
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
                window_.MessageBoxLang(successChinese_, successEnglish_);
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

    int Capture() {
        return s_.profile.bEnrollImg ? PSGetImage_Enroll(op_.handle(), op_.address())
                                     : PSGetImage(op_.handle(), op_.address());
    }

    void Line(const char* what, int result, bool dotted) {
        app::ConsolePrintf(dotted ? "[%d/%d+F.%d,Max=%d] %s, ret=%d\n"
                                  : "[%d/%d+F%d,Max=%d] %s, ret=%d\n",
                           s_.profile.nEn_Num, i_, f_, maxTry_, what, result);
    }

    Outcome Presses(int address) {
        i_ = 1;
        f_ = 0;
        int n = 0;
        bool firstImage = true, move = false, quiet = false;
        const PSHANDLE h = op_.handle();
        const unsigned a = op_.address();
        do {
            const int k = (i_ - 1) % presses_ + 1;
            const QString promptChinese =
                move ? QStringLiteral("%1.请移动手指...").arg(k)
                     : QStringLiteral("%1.请将手指平放在传感器上...").arg(k);
            const QString promptEnglish =
                move ? QStringLiteral("%1.Please move your finger...").arg(k)
                     : QStringLiteral("%1.Please put your finger to sensor...").arg(k);
            if (!quiet)
                window_.ShowInfoLang(promptChinese, promptEnglish, true);
            int r = Capture();
            if (r == 0 && !firstImage) {
                // The finger of the last press is still there: wait for it to go.
                if (op_.Cancelled())
                    return Outcome::End;
                continue;
            }
            while (r != 0) {
                if (op_.Cancelled())
                    return Outcome::End;
                if (r != result::kNoFinger && !quiet) {
                    const QString error = ResultText(r);
                    window_.ShowInfoLang(error + QStringLiteral("\r\n") + promptChinese,
                                         error + QStringLiteral("\r\n") + promptEnglish, false);
                }
                r = Capture();
                if (op_.Cancelled())
                    return Outcome::End;
                if (IsFatalResult(r)) {
                    ShowResultError(window_, r);
                    return Outcome::End;
                }
            }
            if (op_.Cancelled())
                return Outcome::End;
            firstImage = false;
            if (!quiet)
                window_.ShowInfoLang(QStringLiteral("请拿开手指."),
                                     QStringLiteral("Please take off finger."), true);
            if (s_.showImage) {
                window_.ShowInfoLang(QStringLiteral("图像录入成功! \r\n正在上传..."),
                                     QStringLiteral("Get Image Success!\r\nImage transfering..."),
                                     true);
                const PressImage image = UploadPressImage(window_, h, a, true);
                const int failed = image.upload != 0 ? image.upload : image.bmp;
                if (IsFatalResult(failed) || op_.Cancelled()) {
                    ShowResultError(window_, failed);
                    return Outcome::End;
                }
                if (failed != 0)
                    window_.ShowInfo(ResultText(failed), false);
            }

            move = false;
            quiet = false;
            const int buffer = (i_ == 1 && mode_ == 1) ? 255 : k;
            const int g = PSGenChar(h, a, buffer);
            Line("PSGenChar", g, false);
            SaveEnrollImage(s_.temporaryImage, address, n, g, s_.showImage, s_.saveEnrollImage);
            ++n;
            if (g != 0) {
                if (g == result::kFalseFinger) {
                    quiet = true;
                    window_.ShowInfoLang(
                        QStringLiteral("●﹏● 发现假手指! \r\n请用真手指录入..."),
                        QStringLiteral("●﹏● False fingers found! \r\nPlease use real finger..."),
                        false);
                } else {
                    const QString error = ResultText(g);
                    window_.ShowInfoLang(error + QStringLiteral("\r\n请重新录入!"),
                                         error + QStringLiteral("\r\nPlease re-enroll!"), false);
                }
                continue;
            }
            if (mode_ == 0) {
                const bool more = i_ < presses_;
                ++i_;
                if (more)
                    continue;
            }

            const int m = PSRegModule(h, a);
            Line("PSRegModule", m, false);
            if (m != 0) {
                LogMergeFailure(address, n - 1, m);
                if (mode_ != 1 || !MergeWantsAnotherPress(m))
                    continue;
                ++f_;
                move = true;
                if (f_ + i_ <= maxTry_)
                    continue;
                if (i_ < presses_ / 2) {
                    app::ConsolePrintf("[%d/%d+F.%d,Max=%d] Enroll Failed.\n", s_.profile.nEn_Num,
                                       i_, f_, maxTry_);
                    return Outcome::Failure;
                }
            } else if (mode_ == 1) {
                const bool more = i_ < presses_;
                ++i_;
                if (more)
                    continue;
            }

            const int s = PSStoreChar(h, a, 1, address);
            Line("PSStoreChar", s, true);
            if (s == result::kLibraryFull) {
                window_.ShowInfo(ResultText(s), false);
                return Outcome::End;
            }
            if (s != 0) {
                if (mode_ == 1 && f_ + i_ >= maxTry_)
                    return Outcome::Failure;
                continue;
            }
            return Outcome::Success;
        } while (i_ <= maxTry_);
        return Outcome::Failure;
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
    const int presses_;
    const int maxTry_;
    const int mode_;
    int i_ = 1;
    int f_ = 0;
    bool restart_ = false;
    QString successChinese_;
    QString successEnglish_;
};

} // namespace

void EnrollWorker(Operation& op, const EnrollSettings& settings) {
    EnrollRun(op, settings).Run();
}

// --- start handlers -----------------------------------------------------------

Enrollment::Enrollment(app::CDactylDlg& dlg) : QObject(&dlg), dlg_(dlg) {
    setObjectName(QStringLiteral("Enrollment"));
}

Enrollment& Enrollment::of(app::CDactylDlg& dlg) {
    return *dlg.findChild<Enrollment*>(QStringLiteral("Enrollment"), Qt::FindDirectChildrenOnly);
}

void Enrollment::OnEnroll(bool runOnce) {
    if (!TakeValuesAndSelectedDevice(dlg_))
        return;
    if (runOnce && bAutoMode.load() && startAutoEnroll) {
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
    settings.list = &TemplateList::of(dlg_);
    StartWorker(dlg_, runOnce ? RunOnce::Set : RunOnce::Clear, [settings](Operation& op) mutable {
        const WorkerSettings& taken = op.settings();
        settings.showImage = taken.showImage;
        settings.keepOverwrite = taken.keepOverwrite;
        settings.conEnrollTip = taken.options.bConEnrollTip != 0;
        settings.saveEnrollImage = taken.options.bSaveEnrollImg != 0;
        settings.temporaryImage = taken.tempPaths.bmp;
        EnrollWorker(op, settings);
    });
}

void AttachEnrollment(app::CDactylDlg& dlg) {
    if (dlg.findChild<Enrollment*>(QStringLiteral("Enrollment"), Qt::FindDirectChildrenOnly))
        return; // attached already
    auto* enrollment = new Enrollment(dlg);
    enrollment->startAutoEnroll = [&dlg] {
        StartAutoEnroll(dlg, TemplateList::of(dlg), device::CurrentSensor().enrollCount);
    };
    dlg.onClicked(2006, [enrollment] { enrollment->OnEnroll(true); });
    dlg.onClicked(2007, [enrollment] { enrollment->OnEnroll(false); });
    device::DeviceHooks(dlg).resetEnrollNumber = [] { UserAddress() = 0; };
}

} // namespace dactyl::ops
