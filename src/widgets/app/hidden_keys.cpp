// The window's pre-translation of keys and posted messages: Enter and Escape
// swallowed, Space held back while an operation runs, the picture refresh
// asked for by workers, and the undocumented keys that switch options, reveal
// hidden controls and show diagnostics. Their messages are Chinese whatever
// the interface language.
#include "app/main_window.h"

#include "app/console.h"
#include "app/log.h"
#include "device/device_access.h"
#include "ops/capture.h"
#include "ops/match_search.h"
#include "ops/option_flags.h"
#include "ops/worker_flags.h"
#include "platform/paths.h"
#include "tavr/tavr_api.h"
#include "ui/prompts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace dactyl::app {

namespace {

const char kHelpText[] = "Zorvek秘籍如下:\r\n"
                         "\r\n"
                         "Ctrl + 1 : 打开/关闭 设备打开状态标志\t\r\n"
                         "Ctrl + 2 : 打开/关闭 ToolTip提示条\t\t\r\n"
                         "Ctrl + 3 : 读取连接的USB设备数\t\t\t\r\n"
                         "Ctrl + 4 : 读取连接的UDisk设备数\t\t\r\n"
                         "Ctrl + 5 : 开启/关闭 连续搜索10次计数\t\r\n"
                         "Ctrl + 6 : 显示/隐藏 特殊功能按钮\t\t\r\n"
                         "Ctrl + 7 : 初始化配置文件\t\t\t\t\r\n"
                         "Ctrl + 8 : 图像正反矫正\t\t\t\t\t\r\n"
                         "Ctrl + 9 : 开启/关闭 连续获取图像计数\t\r\n"
                         "Ctrl + W : 设置临时图像路径\t\t\t\t\r\n"
                         "Ctrl + R : 开启/关闭 日志记录功能\t\t\r\n"
                         "Ctrl + F : 开启/关闭 显示特征点细化图功能\r\n"
                         "Ctrl + I : 显示图像测试\nCtrl + Alt + 1 : 显示当前传感器配置信息.\r\n"
                         "Ctrl + Alt + 2 : 开启/关闭 指纹搜索时检测拿开手指动作.\r\n"
                         "Ctrl + Alt + 3 : 开启/关闭 指纹连续搜索时保存模板特征动作.\r\n"
                         "Ctrl + Alt + 4 : 开启/关闭 打印界面(printf)\r\n"
                         "Ctrl + Alt + 5 : 开启/关闭 一体化自动录入/搜索\r\n"
                         "Ctrl + Alt + 6 : 开启/关闭 简化打开操作\r\n"
                         "Ctrl + Alt + 7 : 开启/关闭设置加密等级接口\r\n"
                         "Ctrl + Alt + V : 显示特殊功能区.\r\n"
                         "Ctrl + Alt + P : 开启/关闭 一键式图库跑库测试功能.\r\n";

// A plain message box; texts keep the classic "\r\n", Qt shows "\n".
void Message(const QString& text, const QString& caption = {},
             ui::MessageIcon icon = ui::MessageIcon::Standard) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui::prompts().message(shown, ui::MessageButtons::Ok, caption, icon);
}

// The message of a flag's new value: a notice, not a warning.
void Announce(bool on, const char* onText, const char* offText) {
    Message(QString::fromUtf8(on ? onText : offText), {}, ui::MessageIcon::Information);
}

// Inverts a flag (an int used as a bool, or an atomic one) and returns its new value.
template <typename Flag> bool Invert(Flag& flag) {
    const bool on = !flag;
    flag = on ? 1 : 0;
    return on;
}

} // namespace

QString HiddenKeysHelpText() {
    return QString::fromUtf8(kHelpText);
}

QString CDactylDlg::SensorConfigurationText() {
    int length = 0;
    PSGetCharLen(&length);
    SensorProfile profile;
    if (fields.sensorType >= 0 && fields.sensorType < typeConfig.profileCount)
        profile = typeConfig.profiles[fields.sensorType];
    // The enrollment captures with 0x29 for any value but 0, as it does.
    const char* command = profile.bEnrollImg == 0 ? "0x01" : "0x29";
    return QStringLiteral("当前传感器配置信息\r\n\r\n") +
           QStringLiteral("传感器名称:   %1\t\r\n").arg(QString::fromStdString(profile.TypeName)) +
           QStringLiteral("特征模版大小: %1\r\n").arg(length) +
           QStringLiteral("录入次数:     %1\r\n").arg(profile.nEn_Num) +
           QStringLiteral("图像尺寸:     %1 x %2\r\n").arg(profile.Img_W).arg(profile.Img_H) +
           QStringLiteral("录入采图命令: %1\r\n").arg(QString::fromLatin1(command)) +
           QStringLiteral("录入流程模式: %1\r\n").arg(profile.nEnrollMode);
}

void CDactylDlg::ShowExtendedControls() {
    for (int id : {2011, 2027, 2028, 1085, 2016})
        setControlVisible(id, bExtendedMode);
    setControlVisible(1084, bExtendedMode && !typeConfig.options.bSecureSet);
    for (int id : {2026, 2025, 1152})
        setControlVisible(id, !bExtendedMode);
}

void CDactylDlg::ShowGalleryControls() {
    for (int id : {2006, 2009})
        setControlVisible(id, !bGalleryMode);
    setControlVisible(2011, !bGalleryMode && bExtendedMode);
    for (int id : {1086, 2029, 1095})
        setControlVisible(id, bGalleryMode);
}

void CDactylDlg::ShowAutoModeCaptions() {
    const bool on = ops::Flags().autoMode.load() != 0;
    setCaption(2006, on ? QStringLiteral("自动注册") : QStringLiteral("录入指纹"));
    setCaption(2009, on ? QStringLiteral("自动搜索") : QStringLiteral("搜索"));
}

void CDactylDlg::PostShowImage() {
    QCoreApplication::postEvent(this, new QEvent(kShowImageMessage));
}

bool CDactylDlg::event(QEvent* e) {
    if (e->type() == kShowImageMessage)
        return PreTranslateMessage(e);
    return ui::TemplateDialog::event(e);
}

bool CDactylDlg::PreTranslateMessage(QEvent* message) {
    if (message->type() == kShowImageMessage) {
        ShowImageFile();
        return true;
    }
    if (message->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(message);
    const Qt::KeyboardModifiers held = key->modifiers();
    const bool ctrl = held.testFlag(Qt::ControlModifier);
    const bool ctrlAlt = ctrl && held.testFlag(Qt::AltModifier);
    auto& options = typeConfig.options;

    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true; // never open a device or close the window
    case Qt::Key_Space:
        return ops::bCancelOp.load() == 0; // an operation runs
    case Qt::Key_I:
        ShowImageFile(); // the letter still reaches the control
        return false;
    default:
        break;
    }

    if (ctrlAlt) {
        switch (key->key()) {
        case Qt::Key_1:
            Message(SensorConfigurationText());
            return true;
        case Qt::Key_2:
            Announce(Invert(options.bCkTakeOfFinger), "你已 开启 指纹搜索时检测拿开手指动作! √",
                     "你已 关闭 指纹搜索时检测拿开手指动作! ※");
            return true;
        case Qt::Key_3: {
            const bool on = Invert(options.bSaveSCharMB);
            Announce(on, "你已 开启 指纹连续搜索时存储模版特征动作! √",
                     "你已 关闭 指纹连续搜索时存储模版特征动作! ※");
            setControlVisible(1080, on);
            setControlVisible(1083, on);
            return true;
        }
        case Qt::Key_4:
            if (IsConsoleOpen())
                CloseConsole();
            else
                OpenConsole();
            return false;
        case Qt::Key_5:
            ops::Flags().autoMode.store(ops::Flags().autoMode.load() ? 0 : 1);
            ShowAutoModeCaptions();
            return true;
        case Qt::Key_6: {
            Announce(Invert(ops::Flags().skipModuleReading), "注意:简化打开操作 已开启! √",
                     "注意:简化打开操作 已关闭! ※");
            return true;
        }
        case Qt::Key_7: {
            const bool on = Invert(options.bSecureSet);
            Announce(on, "你已 开启 设置加密等级接口! √", "你已 关闭 设置加密等级接口! ※");
            setControlVisible(1154, on);
            setControlVisible(1070, on);
            return true;
        }
        case Qt::Key_P:
            Invert(bGalleryMode);
            ShowGalleryControls();
            Announce(bGalleryMode, "注意:一键式图库跑库功能(录入/搜索) 已启用! √",
                     "注意:一键式图库跑库功能(录入/搜索) 已关闭! ※");
            return true;
        case Qt::Key_V:
            ExpandBottom();
            return true;
        case Qt::Key_H:
            Message(HiddenKeysHelpText());
            return true;
        default:
            break; // keys with only a Ctrl meaning fire with Alt held too
        }
    }

    if (ctrl) {
        switch (key->key()) {
        case Qt::Key_1:
            bForcedEnable = !bForcedEnable;
            if (bForcedEnable) {
                EnableControls(true, true, true);
                Message(QStringLiteral("注意:设备打开状态已置为 打开!"));
            } else {
                EnableControls(false, false, true);
                Message(QStringLiteral("注意:设备打开状态已置为 关闭!"));
            }
            return true;
        case Qt::Key_2:
            Announce(Invert(bToolTips), "你已开启ToolTip提示条! √", "你已关闭ToolTip提示条! ※");
            return true;
        case Qt::Key_3: {
            int count = 0;
            PSGetUSBDevNum(&count);
            Message(QStringLiteral("连接FG_USB设备数: %1").arg(count));
            return true;
        }
        case Qt::Key_4: {
            int count = 0;
            PSGetUDiskNum(&count);
            Message(QStringLiteral("连接的UDisk设备数: %1").arg(count));
            return true;
        }
        case Qt::Key_5: {
            Announce(Invert(ops::Flags().searchTally), "注意:连续搜索10次计数 已开启! √",
                     "注意:连续搜索10次计数 已关闭! ※");
            return true;
        }
        case Qt::Key_6:
            bExtendedMode = !bExtendedMode;
            ShowExtendedControls();
            return true;
        case Qt::Key_7:
            LoadInfoSettings(nullptr, true);
            return true;
        case Qt::Key_8: {
            Announce(Invert(ops::Flags().flipImage), "注意:图像正反矫正 已启用! √",
                     "注意:图像正反矫正 已关闭! ※");
            return true;
        }
        case Qt::Key_9: {
            Announce(Invert(ops::Flags().imgCountLog), "注意:连续获取图像计数 已启用! √",
                     "注意:连续获取图像计数 已关闭! ※");
            return true;
        }
        case Qt::Key_W:
            if (nTempBmpPath == 0 || nTempBmpPath == 1) {
                nTempBmpPath = 1 - nTempBmpPath;
                tempPaths = SetTempPaths(nTempBmpPath, platform::programFolder());
                SaveUserSettings(platform::programFolder(), fields.sensorType, nTempBmpPath);
                Message(nTempBmpPath == 1 ? QStringLiteral("设置临时图像路径为：当前EXE文件夹")
                                          : QStringLiteral("设置临时图像路径为：默认路径C"),
                        QStringLiteral("<特殊功能>"));
            }
            return true;
        case Qt::Key_R: {
            SetLoggingEnabled(!IsLoggingEnabled());
            Announce(IsLoggingEnabled(), "注意:日志记录功能 已启用! √",
                     "注意:日志记录功能 已关闭! ※");
            return true;
        }
        case Qt::Key_F: {
            Announce(Invert(ops::Flags().markMinutiae), "注意:获取特征点细化图功能 已启用! √",
                     "注意:获取特征点细化图功能 已关闭! ※");
            return true;
        }
        default:
            break;
        }
    }

    for (const auto& handler : keyHandlers_)
        if (handler(key))
            return true;
    return false;
}

} // namespace dactyl::app
