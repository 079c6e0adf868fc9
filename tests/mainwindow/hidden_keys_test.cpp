// The hidden keys pressed in the real window on the offscreen platform: each
// switch with its message (Chinese whatever the language) and the controls it
// shows or hides, the keys that count or reset, and what is left to the
// focused control.
#include "app/console.h"
#include "app/log.h"
#include "app/main_window.h"
#include "device/device_access.h"
#include "ops/capture.h"
#include "ops/match_search.h"
#include "ops/option_flags.h"
#include "ops/worker.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "support/window_fixture.h"
#include "tavr/tavr_api.h"
#include "ui/picture_box.h"
#include "ui/scripted_prompts.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace dactyl;
using app::CDactylDlg;

namespace {

constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

} // namespace

QT_BEGIN_NAMESPACE
// Readable strings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QString shown(const QString& text) {
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Counts the key presses that reach a control after the window's own step.
struct KeyCounter : QObject {
    int key = 0;
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key)
            ++presses;
        return false;
    }
};

class HiddenKeys : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        openWindow(1033); // English: the messages stay Chinese
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override {
        w.reset();
        app::CloseConsole();
        app::SetLoggingEnabled(false);
        ops::ResetOperationFlags();
        ops::Flags().searchTally = false;
        ops::Flags().flipImage = 0;
        ops::Flags().imgCountLog = 0;
        ops::Flags().markMinutiae = 0;
        WindowFixture::TearDown();
    }
    // Presses the key with the focus on edit 1044; the message it showed
    // (empty: none).
    QString press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        prompts.clear();
        QWidget* edit = w->control(1044);
        edit->setFocus();
        QTest::keyClick(edit, key, modifiers);
        const QStringList messages = prompts.messages();
        return messages.isEmpty() ? QString() : messages.join(QStringLiteral("|"));
    }
    std::string path(const char* name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
};

} // namespace

TEST_F(HiddenKeys, EachSwitchInvertsItsFlagWithItsMessage) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(CDactylDlg&)> flag;
        const char* on; // message when it becomes true (null: none)
        const char* off;
        bool consumed = true;
    };
    const Case cases[] = {
        {"Ctrl+1", Qt::Key_1, kCtrl, [](CDactylDlg& d) { return d.bForcedEnable; },
         "注意:设备打开状态已置为 打开!", "注意:设备打开状态已置为 关闭!"},
        {"Ctrl+2", Qt::Key_2, kCtrl, [](CDactylDlg& d) { return d.bToolTips; },
         "你已开启ToolTip提示条! √", "你已关闭ToolTip提示条! ※"},
        {"Ctrl+Alt+2", Qt::Key_2, kCtrlAlt,
         [](CDactylDlg& d) { return d.typeConfig.options.bCkTakeOfFinger != 0; },
         "你已 开启 指纹搜索时检测拿开手指动作! √", "你已 关闭 指纹搜索时检测拿开手指动作! ※"},
        {"Ctrl+Alt+3", Qt::Key_3, kCtrlAlt,
         [](CDactylDlg& d) { return d.typeConfig.options.bSaveSCharMB != 0; },
         "你已 开启 指纹连续搜索时存储模版特征动作! √",
         "你已 关闭 指纹连续搜索时存储模版特征动作! ※"},
        {"Ctrl+Alt+4", Qt::Key_4, kCtrlAlt, [](CDactylDlg&) { return app::IsConsoleOpen(); },
         nullptr, nullptr, false},
        {"Ctrl+Alt+5", Qt::Key_5, kCtrlAlt, [](CDactylDlg&) { return ops::Flags().autoMode != 0; },
         nullptr, nullptr},
        {"Ctrl+5", Qt::Key_5, kCtrl, [](CDactylDlg&) { return ops::Flags().searchTally.load(); },
         "注意:连续搜索10次计数 已开启! √", "注意:连续搜索10次计数 已关闭! ※"},
        {"Ctrl+Alt+6", Qt::Key_6, kCtrlAlt,
         [](CDactylDlg&) { return ops::Flags().skipModuleReading.load(); },
         "注意:简化打开操作 已开启! √", "注意:简化打开操作 已关闭! ※"},
        {"Ctrl+6", Qt::Key_6, kCtrl, [](CDactylDlg& d) { return d.bExtendedMode; }, nullptr,
         nullptr},
        {"Ctrl+Alt+7", Qt::Key_7, kCtrlAlt,
         [](CDactylDlg& d) { return d.typeConfig.options.bSecureSet != 0; },
         "你已 开启 设置加密等级接口! √", "你已 关闭 设置加密等级接口! ※"},
        {"Ctrl+8", Qt::Key_8, kCtrl, [](CDactylDlg&) { return ops::Flags().flipImage != 0; },
         "注意:图像正反矫正 已启用! √", "注意:图像正反矫正 已关闭! ※"},
        {"Ctrl+9", Qt::Key_9, kCtrl, [](CDactylDlg&) { return ops::Flags().imgCountLog != 0; },
         "注意:连续获取图像计数 已启用! √", "注意:连续获取图像计数 已关闭! ※"},
        {"Ctrl+R", Qt::Key_R, kCtrl, [](CDactylDlg&) { return app::IsLoggingEnabled(); },
         "注意:日志记录功能 已启用! √", "注意:日志记录功能 已关闭! ※"},
        {"Ctrl+F", Qt::Key_F, kCtrl, [](CDactylDlg&) { return ops::Flags().markMinutiae != 0; },
         "注意:获取特征点细化图功能 已启用! √", "注意:获取特征点细化图功能 已关闭! ※"},
        {"Ctrl+Alt+P", Qt::Key_P, kCtrlAlt, [](CDactylDlg& d) { return d.bGalleryMode; },
         "注意:一键式图库跑库功能(录入/搜索) 已启用! √",
         "注意:一键式图库跑库功能(录入/搜索) 已关闭! ※"},
    };
    KeyCounter counter;
    w->control(1044)->installEventFilter(&counter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only its own flag moves.
        std::vector<bool> before;
        for (const Case& other : cases)
            before.push_back(other.flag(*w));
        ASSERT_FALSE(c.flag(*w));
        for (bool expected : {true, false}) {
            counter.key = c.key;
            counter.presses = 0;
            const QString message = press(c.key, c.modifiers);
            EXPECT_EQ(c.flag(*w), expected);
            const char* text = expected ? c.on : c.off;
            EXPECT_EQ(message, text ? QString::fromUtf8(text) : QString());
            EXPECT_EQ(counter.presses, c.consumed ? 0 : 1) << "reaches the focused control";
            for (size_t i = 0; i < std::size(cases); ++i) {
                if (&cases[i] != &c) {
                    EXPECT_EQ(cases[i].flag(*w), before[i]) << cases[i].name;
                }
            }
        }
    }
}

TEST_F(HiddenKeys, SwitchesShowTheirControls) {
    // Ctrl+1: every operation control, then none but the connection ones.
    press(Qt::Key_1, kCtrl);
    EXPECT_TRUE(w->control(2002)->isEnabled());
    EXPECT_TRUE(w->control(2001)->isEnabled());
    press(Qt::Key_1, kCtrl);
    EXPECT_FALSE(w->control(2002)->isEnabled());
    EXPECT_FALSE(w->control(2001)->isEnabled());
    EXPECT_TRUE(w->control(1036)->isEnabled());

    // Ctrl+Alt+5: the captions of 2006 and 2009, whatever the language.
    press(Qt::Key_5, kCtrlAlt);
    EXPECT_EQ(w->caption(2006), "自动注册");
    EXPECT_EQ(w->caption(2009), "自动搜索");
    press(Qt::Key_5, kCtrlAlt);
    EXPECT_EQ(w->caption(2006), "录入指纹");
    EXPECT_EQ(w->caption(2009), "搜索");

    // Ctrl+Alt+3 and Ctrl+Alt+7: the checks and the security-level controls.
    press(Qt::Key_3, kCtrlAlt);
    EXPECT_TRUE(w->isControlVisible(1080));
    EXPECT_TRUE(w->isControlVisible(1083));
    press(Qt::Key_3, kCtrlAlt);
    EXPECT_FALSE(w->isControlVisible(1080));
    press(Qt::Key_7, kCtrlAlt);
    EXPECT_TRUE(w->isControlVisible(1154));
    EXPECT_TRUE(w->isControlVisible(1070));

    // Ctrl+6 with the security interface on: 1084 stays hidden.
    struct Visible {
        int id;
        bool extended; // after Ctrl+6
    };
    const Visible extended[] = {{2011, true},  {2027, true},  {2028, true},
                                {1085, true},  {2016, true},  {1084, false},
                                {2026, false}, {2025, false}, {1152, false}};
    press(Qt::Key_6, kCtrl);
    for (const Visible& v : extended)
        EXPECT_EQ(w->isControlVisible(v.id), v.extended) << v.id;
    press(Qt::Key_7, kCtrlAlt); // security interface off: 1084 with the extended mode
    press(Qt::Key_6, kCtrl);
    press(Qt::Key_6, kCtrl);
    EXPECT_TRUE(w->isControlVisible(1084));

    // Ctrl+Alt+P in the extended mode hides 2011 and the enroll and search
    // buttons, shows the gallery ones; again brings 2011 back.
    press(Qt::Key_P, kCtrlAlt);
    for (int id : {2006, 2009, 2011})
        EXPECT_FALSE(w->isControlVisible(id)) << id;
    for (int id : {1086, 2029, 1095})
        EXPECT_TRUE(w->isControlVisible(id)) << id;
    press(Qt::Key_P, kCtrlAlt);
    for (int id : {2006, 2009, 2011})
        EXPECT_TRUE(w->isControlVisible(id)) << id;
    for (int id : {1086, 2029, 1095})
        EXPECT_FALSE(w->isControlVisible(id)) << id;

    // Ctrl+Alt+V: the bottom area.
    ASSERT_TRUE(w->isCollapsedBottom());
    EXPECT_EQ(press(Qt::Key_V, kCtrlAlt), QString());
    EXPECT_FALSE(w->isCollapsedBottom());
}

TEST_F(HiddenKeys, CountsConfigurationAndHelpBoxes) {
    int usb = -1, udisk = -1;
    PSGetUSBDevNum(&usb);
    PSGetUDiskNum(&udisk);
    EXPECT_EQ(press(Qt::Key_3, kCtrl), QStringLiteral("连接FG_USB设备数: %1").arg(usb));
    EXPECT_EQ(press(Qt::Key_4, kCtrl), QStringLiteral("连接的UDisk设备数: %1").arg(udisk));

    // The sensor configuration of the selected type; 0x29 for bEnrollImg 1.
    for (int enrollImage : {0, 1}) {
        w->typeConfig.profileCount = 1;
        app::SensorProfile& p = w->typeConfig.profiles[0];
        p.TypeName = "FP100";
        p.nEn_Num = 4;
        p.Img_W = 192;
        p.Img_H = 192;
        p.bEnrollImg = enrollImage;
        p.nEnrollMode = 1;
        w->fields.sensorType = 0;
        int length = 0;
        PSGetCharLen(&length);
        EXPECT_EQ(press(Qt::Key_1, kCtrlAlt),
                  shown(QStringLiteral("当前传感器配置信息\r\n\r\n传感器名称:   FP100\t\r\n"
                                       "特征模版大小: %1\r\n录入次数:     4\r\n"
                                       "图像尺寸:     192 x 192\r\n录入采图命令: %2\r\n"
                                       "录入流程模式: 1\r\n")
                            .arg(length)
                            .arg(enrollImage ? "0x29" : "0x01")));
    }

    const QString help = press(Qt::Key_H, kCtrlAlt);
    EXPECT_EQ(help, shown(app::HiddenKeysHelpText()));
    EXPECT_TRUE(help.startsWith(
        QStringLiteral("Zorvek秘籍如下:\n\nCtrl + 1 : 打开/关闭 设备打开状态标志\t\n")));
    EXPECT_TRUE(help.contains(
        QStringLiteral("Ctrl + I : 显示图像测试\nCtrl + Alt + 1 : 显示当前传感器配置信息.\n")));
    EXPECT_TRUE(
        help.endsWith(QStringLiteral("Ctrl + Alt + P : 开启/关闭 一键式图库跑库测试功能.\n")));
}

TEST_F(HiddenKeys, CtrlWSwitchesTheTemporaryFolderAndCtrl7ResetsInfoIni) {
    const std::string info = path("info.ini");
    const int first = w->nTempBmpPath;
    ASSERT_EQ(first, 1);
    const struct {
        int flag;
        const char* text;
        std::string folder;
    } steps[] = {{0, "设置临时图像路径为：默认路径C", driveC.path().toStdString()},
                 {1, "设置临时图像路径为：当前EXE文件夹", folder.path().toStdString()}};
    for (const auto& step : steps) {
        EXPECT_EQ(press(Qt::Key_W, kCtrl), QString::fromUtf8(step.text));
        EXPECT_EQ(prompts.shown().back().caption, "<特殊功能>");
        EXPECT_EQ(w->nTempBmpPath, step.flag);
        EXPECT_EQ(platform::iniReadInt(info, "UserSetting", "TempBmpPath", -1), step.flag);
        EXPECT_EQ(w->tempPaths.bmp, platform::joinPath(step.folder, "Finger.bmp"));
    }

    // Any other value: nothing happens.
    w->nTempBmpPath = 5;
    EXPECT_EQ(press(Qt::Key_W, kCtrl), QString());
    EXPECT_EQ(w->nTempBmpPath, 5);

    // Ctrl+7: defaults written and read again; the welcome text replaces the
    // hardware information.
    platform::iniWriteInt(info, "UserSetting", "TempBmpPath", 0);
    platform::iniWriteText(info, "UserInfo", "Title", "Mine");
    w->setCaption(1008, QStringLiteral("module information"));
    EXPECT_EQ(press(Qt::Key_7, kCtrl), QString());
    EXPECT_EQ(platform::iniReadInt(info, "UserSetting", "TempBmpPath", -1), 1);
    EXPECT_EQ(w->nTempBmpPath, 1);
    EXPECT_NE(w->windowTitle(), "Mine");
    EXPECT_NE(w->caption(1008), "module information");
}

TEST_F(HiddenKeys, SpaceEnterEscapeAndTheLetterI) {
    // Space presses the focused button only while no operation runs.
    auto* button = new QPushButton(QStringLiteral("Go"), w.get());
    button->show();
    QSignalSpy clicks(button, &QPushButton::clicked);
    for (bool running : {true, false}) {
        ops::bCancelOp = running ? 0 : 1;
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(clicks.count(), running ? 0 : 1);
    }

    // The letter i shows the temporary image and is still typed.
    QImage image(64, 48, QImage::Format_Grayscale8);
    image.fill(7);
    ASSERT_TRUE(image.save(QString::fromStdString(w->tempPaths.bmp), "BMP"));
    w->ShowLogo();
    auto* edit = new QLineEdit(w.get());
    edit->show();
    edit->setFocus();
    QTest::keyClicks(edit, "i");
    EXPECT_EQ(edit->text(), "i");
    EXPECT_EQ(w->controlAs<ui::PictureBox>(1000)->image().size(), QSize(64, 48));

    // Message 0x0414, posted by a worker: the same picture refresh.
    w->ShowLogo();
    w->PostShowImage();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->controlAs<ui::PictureBox>(1000)->image().size() == QSize(64, 48); }));
}
