// The main window on the offscreen platform: start-up, languages, visibility,
// EnableControls, layout, keys, messages and the ending.
#include "app/captions.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/ui_language.h"
#include "device/device_access.h"
#include "device/module_info.h"
#include "device/sensor_window.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "support/window_fixture.h"
#include "tavr/tavr_api.h"
#include "ui/picture_box.h"
#include "ui/scripted_prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace dactyl;
using app::CDactylDlg;

namespace {

// Every control the window must have.
const int kAllControlIds[] = {
    1,    2,    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1036, 1037, 1038,
    1039, 1040, 1042, 1043, 1044, 1045, 1047, 1048, 1049, 1050, 1051, 1053, 1055, 1056, 1057, 1058,
    1059, 1063, 1064, 1065, 1066, 1067, 1068, 1069, 1070, 1075, 1076, 1077, 1080, 1081, 1083, 1084,
    1085, 1086, 1095, 1098, 1099, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109, 1110,
    1111, 1112, 1113, 1114, 1115, 1116, 1117, 1118, 1119, 1120, 1121, 1122, 1123, 1124, 1125, 1126,
    1127, 1128, 1129, 1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137, 1138, 1139, 1140, 1141, 1142,
    1143, 1144, 1145, 1146, 1147, 1148, 1149, 1150, 1151, 1152, 1153, 1154, 1155, 1156, 2001, 2002,
    2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018,
    2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029};

// Turns a caption literal written with Windows line ends into the form the widgets hold, so
// "a\r\nb" compares equal to the two-line text "a\nb".
QString display(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Each test builds its own windows through open() and reads the fixture's folder, driveC and
// prompts members to check what the window wrote, logged or asked.
class MainWindow : public testsupport::WindowFixture {
protected:
    // Logging is switched off before the fixture's own teardown, so a test that turns it on leaves
    // later tests writing no log file.
    void TearDown() override {
        app::SetLoggingEnabled(false);
        WindowFixture::TearDown();
    }
    // Joins a file name onto the fixture's folder, where the tests place info.ini and
    // TypeConfig.dll for the window to read.
    std::string path(const char* name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
    // Writes one integer into the SensorInfo section of TypeConfig.dll; the tests call it before
    // open(), because the window reads these keys when it is built.
    void writeTypeConfig(const char* key, int value) {
        platform::iniWriteInt(path("TypeConfig.dll"), "SensorInfo", key, value);
    }
    // A window of the test's own (the fixture's stays unused).
    std::unique_ptr<CDactylDlg> open(int language) {
        // The options carry only the language; everything else comes from the files in folder.
        app::WindowOptions options;
        options.language = language;
        return std::make_unique<CDactylDlg>(options);
    }
    // The index is set and then activated is emitted by hand, because setCurrentIndex alone emits
    // only currentIndexChanged, while activated is the signal Qt sends for a user's choice.
    static void chooseLanguage(CDactylDlg& w, int index) {
        auto* combo = w.controlAs<QComboBox>(1056);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};

} // namespace

// zh_CN and zh_TW both map to 2052, and every other locale, including "C", falls back to 1033.
TEST(UiLanguage, ChineseLocalesGive2052) {
    const std::pair<const char*, int> cases[] = {
        {"zh_CN", 2052}, {"zh_TW", 2052}, {"en_US", 1033}, {"de_DE", 1033}, {"C", 1033}};
    // The locale name is streamed on failure so the failing case is named in the output.
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(app::UiLanguageForLocale(QLocale(QString::fromLatin1(locale))), language)
            << locale;
}

// Walks the whole id table, asserting each control exists before reading its name, then
// spot-checks two names against the Chinese label texts.
TEST_F(MainWindow, EveryControlExistsWithAnAccessibleName) {
    auto w = open(2052);
    for (int id : kAllControlIds) {
        ASSERT_NE(w->control(id), nullptr) << id;
        EXPECT_FALSE(w->control(id)->accessibleName().isEmpty()) << id;
    }
    EXPECT_EQ(w->control(1044)->accessibleName(), "设备地址:");
    EXPECT_EQ(w->control(1076)->accessibleName(), "传感器类型");
}

// Each language gets a fresh window, so the captions checked here come from start-up, not from a
// language switch.
TEST_F(MainWindow, StartsInTheRequestedLanguageWithCompleteCaptions) {
    for (int language : {2052, 1033}) {
        SCOPED_TRACE(language);
        auto w = open(language);
        const bool chinese = language == 2052;
        EXPECT_EQ(app::UiLanguage.load(), language);
        // In the language combo, index 0 is Chinese and index 1 is English.
        EXPECT_EQ(w->controlAs<QComboBox>(1056)->currentIndex(), chinese ? 0 : 1);
        // Every caption-table row is compared, except that the title row is compared with
        // windowTitle() instead of a control.
        for (const app::Caption& c : app::CaptionTable()) {
            const QString expected = display(chinese ? c.chinese : c.english);
            if (c.id == app::kWindowTitleId)
                EXPECT_EQ(w->windowTitle(), expected);
            else
                EXPECT_EQ(w->caption(c.id), expected) << c.id;
        }
        // Texts outside the caption table: the welcome text in 1008 and the status in 1009 come
        // from the per-language text set, and 1043 and 1044 start at fixed hex defaults.
        const app::LanguageTexts& texts = app::TextsFor(language);
        EXPECT_EQ(w->caption(1008), display(texts.welcomeNoDevice));
        EXPECT_EQ(w->caption(1009), QString::fromUtf8(texts.statusNoDevice));
        EXPECT_EQ(w->caption(1043), "00000000");
        EXPECT_EQ(w->caption(1044), "FFFFFFFF");
    }
}

TEST_F(MainWindow, LibraryTextsFollowTheInterfaceLanguage) {
    // The library is set to English first, so the Chinese error text read next can only come from
    // the window's start in 2052; each combo choice after that switches the library again.
    PSSetLanguage(1033);
    auto w = open(2052);
    EXPECT_EQ(QString::fromUtf8(PSErr2Str(3)), "录入指纹图像失败");
    chooseLanguage(*w, 1);
    EXPECT_EQ(QString::fromUtf8(PSErr2Str(3)), "Image capture failed");
    chooseLanguage(*w, 0);
    EXPECT_EQ(QString::fromUtf8(PSErr2Str(3)), "录入指纹图像失败");
}

// Two cases, all flags off and all flags on; each flag governs only its own group, while
// alwaysHidden stays hidden and the last group stays shown in both cases.
TEST_F(MainWindow, StartVisibilityFollowsTheSettings) {
    struct Case {
        int bControlBLN, bSecureSet, bSaveSCharMB, bSearchCntEx;
    };
    const int alwaysHidden[] = {1086, 2029, 1084, 1156, 2011, 1095, 1085, 2016, 2028, 2027};
    // Each case rewrites all four keys before opening, so values from the first case cannot carry
    // into the second.
    for (const Case c : {Case{0, 0, 0, 0}, Case{1, 1, 1, 1}}) {
        writeTypeConfig("bControlBLN", c.bControlBLN);
        writeTypeConfig("bSecureSet", c.bSecureSet);
        writeTypeConfig("bSaveSCharMB", c.bSaveSCharMB);
        writeTypeConfig("bSearchCntEx", c.bSearchCntEx);
        auto w = open(2052);
        SCOPED_TRACE(c.bControlBLN);
        for (int id : alwaysHidden)
            EXPECT_FALSE(w->isControlVisible(id)) << id;
        EXPECT_EQ(w->isControlVisible(1098), c.bControlBLN == 1);
        for (int id : {1154, 1070, 1155})
            EXPECT_EQ(w->isControlVisible(id), c.bSecureSet == 1) << id;
        for (int id : {1080, 1083})
            EXPECT_EQ(w->isControlVisible(id), c.bSaveSCharMB == 1) << id;
        EXPECT_EQ(w->isControlVisible(1081), c.bSearchCntEx == 1);
        for (int id : {2006, 2009, 2026, 2025, 1152})
            EXPECT_TRUE(w->isControlVisible(id)) << id;
    }
}

// Starts in Chinese with 1098 and the 1080/1083 checks shown by the flags, then checks what a
// switch to English undoes and what switching back restores.
TEST_F(MainWindow, LanguageSwitchRelabelsHidesAndShowsTheLogo) {
    writeTypeConfig("bControlBLN", 1);
    writeTypeConfig("bSaveSCharMB", 1);
    auto w = open(2052);
    EXPECT_TRUE(w->isControlVisible(1098));
    EXPECT_EQ(w->infoText(), "Info");
    w->ShowInfo("保留", true);
    w->ShowImageFile(QString()); // no image yet: still counts as shown
    EXPECT_TRUE(w->bImageShown);

    chooseLanguage(*w, 1);
    EXPECT_EQ(app::UiLanguage.load(), 0);
    // After the switch, the title and the button captions come from the English column.
    EXPECT_EQ(w->windowTitle(), "RidiZeza Demo v3.0.6.5");
    EXPECT_EQ(w->caption(2002), "Capture");
    // In English, 1098 is hidden although bControlBLN is 1, and 1080/1083 are hidden although
    // bSaveSCharMB is 1.
    for (int id : {1098, 1080, 1083})
        EXPECT_FALSE(w->isControlVisible(id)) << id;
    // The switch resets bImageShown even though an image had counted as shown.
    EXPECT_FALSE(w->bImageShown);
    EXPECT_EQ(w->infoText(), "保留"); // a message already shown stays

    // EnableControls shows 1080 and 1083 again but not 1098, which returns only with the switch
    // back to Chinese below.
    w->EnableControls(true, true, true); // brings the search checks back
    EXPECT_TRUE(w->isControlVisible(1080));
    EXPECT_TRUE(w->isControlVisible(1083));
    EXPECT_FALSE(w->isControlVisible(1098));

    chooseLanguage(*w, 0);
    EXPECT_EQ(app::UiLanguage.load(), 2052);
    EXPECT_EQ(w->caption(2002), "获取图像");
    EXPECT_TRUE(w->isControlVisible(1098));
}

TEST_F(MainWindow, InfoIniGivesTitleWelcomeAndClampedValues) {
    // 50 Chinese characters: 100 GBK bytes, cut to 79 bytes = 39 characters.
    const QString longTitle = QString(50, QChar(0x6d4b));
    platform::iniWriteText(path("info.ini"), "UserInfo", "Title", longTitle.toStdString());
    platform::iniWriteText(path("info.ini"), "UserInfo", "HardwareInfo", "Acme Sensor");
    // SensorType -3 is out of range and is expected back as 0; TempBmpPath 7 is expected back as
    // 1, whose bmp path is Finger.bmp in folder.
    platform::iniWriteText(path("info.ini"), "UserSetting", "SensorType", "-3");
    platform::iniWriteText(path("info.ini"), "UserSetting", "TempBmpPath", "7");
    // Both languages read the same info.ini; only the welcome wording differs, with the
    // HardwareInfo text placed inside it.
    for (int language : {2052, 1033}) {
        auto w = open(language);
        EXPECT_EQ(w->windowTitle(), QString(39, QChar(0x6d4b)));
        EXPECT_EQ(w->caption(1008),
                  language == 2052 ? display("欢迎使用Acme Sensor 测试程序。\r\n请先打开设备...")
                                   : display("Welcome to use Acme Sensor demo.\r\nPlease open "
                                             "device first..."));
        EXPECT_EQ(w->fields.sensorType, 0);
        EXPECT_EQ(w->nTempBmpPath, 1);
        EXPECT_EQ(QString::fromStdString(w->tempPaths.bmp),
                  QString::fromStdString(path("Finger.bmp")));
    }
}

TEST_F(MainWindow, SensorTypesFillTheComboInTableOrder) {
    const std::string config = path("TypeConfig.dll");
    // nSensorNum 2 makes sections "0" and "1" supply the combo items in that order, and SensorType
    // 1 in info.ini selects the second item.
    writeTypeConfig("nSensorNum", 2);
    platform::iniWriteText(config, "0", "TypeName", "Normal_Secsor");
    platform::iniWriteText(config, "1", "TypeName", "AES1711");
    platform::iniWriteText(path("info.ini"), "UserSetting", "SensorType", "1");
    auto w = open(1033);
    auto* combo = w->controlAs<QComboBox>(1076);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), "AES1711");
    EXPECT_EQ(combo->currentIndex(), 1);
}

// The window starts as if EnableControls(false, false, true) had been called; the two calls below
// cover an operation running and a USB device being open.
TEST_F(MainWindow, EnableControlsSetsEachGroup) {
    auto w = open(1033);
    struct Expect {
        int id;
        bool enabled;
    };
    // At start: (false, false, true).
    for (Expect e : {Expect{2002, false},
                     {2028, false},
                     {1057, false},
                     {1038, false},
                     {2001, false},
                     {1, true},
                     {1056, true},
                     {1044, true},
                     {1069, false},
                     {1122, false},
                     {1104, false},
                     {1132, false},
                     {1070, false}})
        EXPECT_EQ(w->isControlEnabled(e.id), e.enabled) << e.id;

    // While an operation runs, 2001 is the only enabled control among those checked; button 1 and
    // the address fields are locked.
    w->EnableControls(false, true, false); // an operation running
    for (Expect e : {Expect{2006, false}, {2001, true}, {1, false}, {1036, false}, {1043, false}})
        EXPECT_EQ(w->isControlEnabled(e.id), e.enabled) << e.id;

    // With a USB device open, 1067, 1068, 1086 and 2029 stay disabled; they also depend on
    // deviceType and on the gallery parameters being confirmed, which the next step sets.
    w->EnableControls(true, true, true); // a USB device open
    for (Expect e : {Expect{2002, true},
                     {2019, true},
                     {1058, true},
                     {1152, true},
                     {1069, true},
                     {1067, false},
                     {1068, false},
                     {1086, false},
                     {2029, false},
                     {1131, true}})
        EXPECT_EQ(w->isControlEnabled(e.id), e.enabled) << e.id;

    // Both deviceType 1 and bGalleryParametersConfirmed are set before a single call, so this
    // shows the four ids enabled with both in place, not which one governs each id.
    w->fields.deviceType = 1; // COM: baud and packet size too
    w->bGalleryParametersConfirmed = true;
    w->EnableControls(true, true, true);
    for (int id : {1067, 1068, 1086, 2029})
        EXPECT_TRUE(w->isControlEnabled(id)) << id;
}

// Marker geometry read at start fixes every size: collapsed, the width ends at 1103's right edge
// and the height at 1099's top; expanded, the window reaches past 1102 and 1100 by half their
// height.
TEST_F(MainWindow, CollapseAndExpandFollowTheMarkerControls) {
    auto w = open(1033);
    const QRect line1099 = w->controlGeometry(1099), line1103 = w->controlGeometry(1103);
    const QRect hide1100 = w->controlGeometry(1100), hide1102 = w->controlGeometry(1102);
    // For example, if 1103 sits at x 600 with width 2 and 1099 at y 400, the collapsed window is
    // 602 by 400.
    EXPECT_EQ(w->size(), QSize(line1103.x() + line1103.width(), line1099.y()));
    EXPECT_TRUE(w->isCollapsedBottom() && w->isCollapsedRight());

    // EnableControls comes first because click() on a disabled 2011 would do nothing.
    w->EnableControls(true, true, true); // 2011 is an operation button
    w->controlAs<QPushButton>(2011)->click();
    // Expanded width is 1102's right edge plus half its height; for example, x 700, width 20 and
    // height 24 give 720 + 12 = 732.
    EXPECT_EQ(w->width(), hide1102.x() + hide1102.width() + hide1102.height() / 2);
    w->ExpandBottom();
    EXPECT_EQ(w->height(), hide1100.y() + hide1100.height() + hide1100.height() / 2);
    // After expanding, 1102 is shown; clicking it collapses the right side, and clicking 1100
    // collapses the bottom.
    EXPECT_TRUE(w->isControlVisible(1102));

    w->controlAs<QPushButton>(1102)->click();
    EXPECT_EQ(w->width(), line1103.x() + line1103.width());
    w->controlAs<QPushButton>(1100)->click();
    EXPECT_EQ(w->height(), line1099.y());
}

// Return, Enter and Escape go to the window, button 1 and the address edit; none of them may run
// button 1's handler or hide the window.
TEST_F(MainWindow, EnterAndEscapeNeverOpenOrClose) {
    auto w = open(1033);
    int opens = 0;
    // Counts clicks on button 1, so a default-button press set off by Enter would show up as a
    // nonzero count.
    w->onClicked(1, [&] { ++opens; });
    w->show();
    // The window must be shown and exposed before key clicks, so that focus and key delivery
    // behave as they do for a user.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (QWidget* target : {static_cast<QWidget*>(w.get()), w->control(1), w->control(1044)}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(opens, 0);
    // Clears the FFFFFFFF default, so the typed text is all the edit holds.
    w->controlAs<QLineEdit>(1044)->clear();
    QTest::keyClicks(w->control(1044), "a1"); // other keys still type
    EXPECT_EQ(w->caption(1044), "a1");
}

// Both ways of ending, button 2 and the close box, must save the command panel; the config is
// deleted at the start of each pass, so the values read back can only come from this window.
TEST_F(MainWindow, EndingSavesTheCommandPanel) {
    for (bool closeBox : {false, true}) {
        QFile::remove(QString::fromStdString(path("TypeConfig.dll")));
        auto w = open(1033);
        w->show();
        w->setCaption(1104, "EF01FFFFFFFF010003010005");
        w->setCaption(1132, "250");
        if (closeBox)
            w->close();
        else
            w->controlAs<QPushButton>(2)->click();
        EXPECT_FALSE(w->isVisible());
        const std::string config = path("TypeConfig.dll");
        EXPECT_EQ(platform::iniReadText(config, "DIY_CMD", "1", ""), "EF01FFFFFFFF010003010005");
        EXPECT_EQ(platform::iniReadText(config, "DIY_CMD", "TIME", ""), "250");
        EXPECT_EQ(platform::iniReadInt(config, "DIY_CMD", "1_CK", -1), 0);
    }
}

// Row 3 of DIY_CMD fills three controls: its text goes into 1106, its _CK flag into check 1115 and
// its _Tip into 1145; TIME fills both 1132 and fields.sendInterval.
TEST_F(MainWindow, CommandPanelLoadsFromTypeConfig) {
    const std::string config = path("TypeConfig.dll");
    platform::iniWriteText(config, "DIY_CMD", "3", "EF01");
    platform::iniWriteText(config, "DIY_CMD", "3_CK", "1");
    platform::iniWriteText(config, "DIY_CMD", "3_Tip", "读参数");
    platform::iniWriteText(config, "DIY_CMD", "TIME", "250");
    auto w = open(2052);
    EXPECT_EQ(w->caption(1106), "EF01");
    EXPECT_TRUE(w->controlAs<QAbstractButton>(1115)->isChecked());
    EXPECT_EQ(w->caption(1145), "读参数");
    EXPECT_EQ(w->caption(1132), "250");
    EXPECT_EQ(w->fields.sendInterval, 250u);
}

// TakeValues stops at the first bad field: "12a" in 1132 fails, one prompt is shown, sendInterval
// keeps its default of 1000, and the security level chosen in 1070 is never read, so it stays -1.
TEST_F(MainWindow, TakingAValueRejectsANonNumberInterval) {
    auto w = open(2052);
    w->setCaption(1132, "12a");
    w->controlAs<QComboBox>(1070)->setCurrentIndex(2);
    EXPECT_FALSE(w->TakeValues());
    EXPECT_EQ(prompts.messages(), QStringList{"请输入一个正整数。"});
    EXPECT_EQ(w->fields.sendInterval, 1000u);
    EXPECT_EQ(w->fields.securityLevel, -1); // the exchange ended at 1132
}

// The colour follows the outcome flag (false red, true blue), the English text of a pair is shown,
// and with logging off nothing is written under driveC.
TEST_F(MainWindow, InfoPaneColoursLanguageAndLog) {
    auto w = open(1033);
    const QColor blue(10, 36, 221), red(221, 36, 10);
    auto paneColour = [&] { return w->control(1010)->palette().color(QPalette::WindowText); };
    w->ShowInfoLang("失败 ×", "Failed ×", false);
    EXPECT_EQ(w->infoText(), "Failed ×");
    EXPECT_EQ(paneColour(), red);
    w->ShowInfoLang("成功 √", "Done √", true);
    EXPECT_EQ(paneColour(), blue);
    EXPECT_TRUE(QDir(driveC.path()).isEmpty()); // logging off: no file touched

    app::SetLoggingEnabled(true);
    // ShowInfo runs on another thread; qWaitFor processes events while it polls, so an update
    // handed to the interface thread's event loop can land in the pane.
    std::thread worker([&] { w->ShowInfo("from a worker", false); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->infoText() == "from a worker"; }, 5000));
    worker.join();
    EXPECT_EQ(paneColour(), red);
    // Exactly one file matches the log name pattern, and the message appears in it after a "]: "
    // prefix.
    const QStringList logs = QDir(driveC.path() + "/temp").entryList({"Vortan_*.txt"});
    ASSERT_EQ(logs.size(), 1);
    QFile log(driveC.path() + "/temp/" + logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("]: from a worker"));

    // The window is in English, so the English text of the pair is the one recorded by prompts.
    w->MessageBoxLang("中文", "English");
    EXPECT_EQ(prompts.messages().last(), "English");
}

// PostShowImage must return on the worker without the interface thread's help: join runs before
// any events are processed, so a blocking hand-off would hang here.
TEST_F(MainWindow, WorkersAskForTheTemporaryImageWithoutWaiting) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::black);
    auto w = open(1033);
    ASSERT_TRUE(image.save(QString::fromStdString(w->tempPaths.bmp), "BMP"));
    EXPECT_FALSE(w->bImageShown);
    std::thread worker([&] { w->PostShowImage(); });
    worker.join(); // returned without the interface thread's help
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->bImageShown; }, 5000));
    // The picture box first holds the saved 16 by 16 image; ShowLogo then replaces it with a 256
    // by 288 image.
    EXPECT_EQ(w->controlAs<ui::PictureBox>(1000)->image().size(), QSize(16, 16));
    w->ShowLogo();
    EXPECT_EQ(w->controlAs<ui::PictureBox>(1000)->image().size(), QSize(256, 288));
}

TEST_F(MainWindow, TooltipsOnlyWhileSwitchedOn) {
    auto w = open(2052);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QWidget* capture = w->control(2002);
    EXPECT_EQ(capture->toolTip(), "获取一枚指纹图像");
    // Hides any earlier tip, then sends a ToolTip help event at a point inside the button and
    // returns whatever tip text is shown, or an empty string.
    auto ask = [&] {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), capture->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(capture, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The tooltip text is set on 2002 from the start, but no tip is shown until bToolTips is true.
    EXPECT_EQ(ask(), QString());
    w->bToolTips = true;
    EXPECT_EQ(ask(), "获取一枚指纹图像");
    // Hides the tip so it cannot carry over into later tests.
    QToolTip::hideText();
}

// A press on the bare margin followed by a move of 30,20 with the left button held must move the
// window by the same 30,20.
TEST_F(MainWindow, BodyDragMovesTheWindowAndTheMenuHoldsAbout) {
    auto w = open(2052);
    w->move(100, 100);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QPoint start = w->pos();
    const QPoint body(2, 2); // the margin, outside every control
    ASSERT_EQ(w->childAt(body), nullptr);
    QTest::mousePress(w.get(), Qt::LeftButton, {}, body);
    // The move event is built by hand so that its buttons field reports the left button held
    // during the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(body + QPoint(30, 20)),
                     QPointF(w->mapToGlobal(body + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(w.get(), &move);
    QTest::mouseRelease(w.get(), Qt::LeftButton, {}, body + QPoint(30, 20));
    EXPECT_EQ(w->pos(), start + QPoint(30, 20));

    const auto actions = w->contextMenu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.last()->text(), "关于 Dactyl(&A)...");
    QString aboutTitle;
    // The handler records the about dialog's title and closes it, so trigger() returns instead of
    // waiting on a modal dialog.
    prompts.answerDialog([&](QDialog& about) {
        aboutTitle = about.windowTitle();
        about.close();
    });
    actions.last()->trigger();
    EXPECT_EQ(aboutTitle, "关于 Dactyl");
}

TEST_F(MainWindow, QtsOwnButtonsFollowTheInterfaceLanguage) {
    // A fresh box is built on each call, so its Yes text reflects whichever translator is
    // installed at that moment.
    auto yesText = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text();
    };
    auto w = open(2052);
    EXPECT_NE(yesText(), QStringLiteral("&Yes"));
    chooseLanguage(*w, 1);
    EXPECT_EQ(yesText(), QStringLiteral("&Yes"));
    chooseLanguage(*w, 0);
    EXPECT_NE(yesText(), QStringLiteral("&Yes"));
    // Ends in English so the next window starts with Qt's default English button texts.
    chooseLanguage(*w, 1); // the next window starts from Qt's English
}

// Every message and the module information are readable whole in both
// languages: the pane keeps its size and shrinks its font, or carries the
// text as its tooltip; the information lines up on one column and fits.
TEST_F(MainWindow, LongTextsShowWholeInThePanesInBothLanguages) {
    // The page is built from fixed bytes plus four text fields copied to given offsets, then
    // passed to BuildModuleInfo, which produces both language texts for the pane checks below.
    std::uint8_t page[device::kInfoPageBytes] = {};
    // Copies without the terminator, so the rest of each field keeps its zero bytes.
    const auto put = [&page](int offset, const char* text) {
        std::memcpy(page + offset, text, std::strlen(text));
    };
    page[1] = 2, page[2] = 2, page[5] = 0xE8, page[4] = 3, page[7] = 3, page[13] = 3, page[15] = 6;
    for (int i = 8; i < 12; ++i)
        page[i] = 0xFF;
    put(28, "FPM-SIMU"), put(36, "V2.01.07"), put(52, "SYNTHETC"), put(68, "256*288");
    const device::ModuleInfo info = device::BuildModuleInfo(page);

    for (int language : {2052, 1033}) {
        SCOPED_TRACE(language);
        auto w = open(language);
        w->show();
        const QString reason = language == 2052 ? QStringLiteral("(串口正被其他程序使用)")
                                                : QStringLiteral("(The serial port is in use "
                                                                 "by another program)");
        // A long failure text with its reason must fit the pane at a smaller font, with no tooltip
        // and in the red used for false.
        w->ShowInfo(QStringLiteral("Open device Fail. ×\r\nPlease check the DevType, Address "
                                   "and Password!\r\n") +
                        reason,
                    false);
        auto* pane = w->controlAs<QLabel>(1010);
        const QRect room = pane->contentsRect();
        // The text is measured in the pane's current font, wrapped at the pane's width with no
        // height limit, so the resulting height shows whether it fits.
        const QRect needed = QFontMetrics(pane->font())
                                 .boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                               Qt::TextWordWrap | pane->alignment(), pane->text());
        EXPECT_LE(needed.height(), room.height());
        EXPECT_LT(pane->font().pixelSize(), 20);
        EXPECT_TRUE(pane->toolTip().isEmpty());
        EXPECT_EQ(pane->palette().color(QPalette::WindowText), QColor(221, 36, 10));

        // Thirty copies of the reason, one per line, are more than the font shrink can fit, so the
        // whole text goes to the tooltip; the short text after it restores the 20 pixel font and
        // clears the tooltip.
        const QString endless = QStringList(30, reason).join(QLatin1Char('\n'));
        w->ShowInfo(endless, true);
        EXPECT_EQ(pane->toolTip(), endless);
        w->ShowInfo(QStringLiteral("OK √"), true);
        EXPECT_EQ(pane->font().pixelSize(), 20);
        EXPECT_TRUE(pane->toolTip().isEmpty());

        // The module text must fit 1008 without resizing the pane and with both scrollbar ranges
        // at zero.
        auto* hardware = w->controlAs<QPlainTextEdit>(1008);
        const QSize paneSize = hardware->size();
        QString moduleText = language == 2052 ? info.chinese : info.english;
        w->setCaption(1008, moduleText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // grab() renders the widget, which lays out the text so the scrollbar ranges and block
        // layouts are current.
        w->grab(); // lays the text out
        EXPECT_EQ(hardware->size(), paneSize);
        EXPECT_EQ(hardware->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(hardware->horizontalScrollBar()->maximum(), 0);
        // The second cell of every line starts at the same x.
        QList<qreal> columns;
        for (QTextBlock block = hardware->document()->begin(); block.isValid();
             block = block.next()) {
            const QString text = block.text();
            // The second cell starts after the first run of tabs; a line with no tab, or with tabs
            // only at its end, is skipped.
            int cell = text.indexOf(QLatin1Char('\t'));
            while (cell >= 0 && cell < text.size() && text[cell] == QLatin1Char('\t'))
                ++cell;
            if (cell < 0 || cell >= text.size())
                continue;
            ASSERT_EQ(block.layout()->lineCount(), 1) << text.toStdString(); // never wrapped
            // cursorToX gives the second cell's x within the block's single line; all four such
            // lines must share that x.
            columns.append(block.layout()->lineAt(0).cursorToX(cell));
        }
        ASSERT_EQ(columns.size(), 4);
        for (qreal x : columns)
            EXPECT_EQ(x, columns.first());
    }
}

// The security-level combo shows every item whole, beside a button that
// still shows its caption whole, in both languages.
TEST_F(MainWindow, SecurityLevelComboShowsItsLongestItemWhole) {
    // With bSecureSet 1, the combo 1070 and the button 1155 are shown, as
    // StartVisibilityFollowsTheSettings checks.
    writeTypeConfig("bSecureSet", 1);
    for (int language : {2052, 1033}) {
        SCOPED_TRACE(language);
        auto w = open(language);
        w->show();
        auto* combo = w->controlAs<QComboBox>(1070);
        ASSERT_TRUE(combo->isVisible());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // room is the edit-field width the style gives inside the combo, excluding the arrow;
        // every item, in the combo's font, must fit within it.
        const int room =
            combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .width();
        for (int i = 0; i < combo->count(); ++i)
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), room)
                << combo->itemText(i).toStdString();
        auto* button = w->controlAs<QPushButton>(1155);
        // The combo ends left of 1155, the button's caption plus both margins fits its width, and
        // the button's right edge lines up with 2010's.
        EXPECT_LT(combo->geometry().right(), button->geometry().left());
        const int margins =
            2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + margins,
                  button->width());
        EXPECT_EQ(button->geometry().right(), w->controlGeometry(2010).right());
    }
}

// The search statistics show all three lines, with the gallery buttons below
// them, in both languages.
TEST_F(MainWindow, SearchStatisticsShowEveryLine) {
    for (int language : {2052, 1033}) {
        SCOPED_TRACE(language);
        auto w = open(language);
        // 1081 is shown by hand because bSearchCntEx is not set here; its three lines must fit the
        // label's height and width.
        w->setControlVisible(1081, true);
        w->setCaption(1081, QStringLiteral("当前采集：30 / 96\n总  计：nAll=12345, "
                                           "nSucc=12340\n识别率: 99.959498%"));
        auto* label = w->controlAs<QLabel>(1081);
        const QRect room = label->contentsRect();
        // A huge rectangle and no wrap flag measure the text at its natural size.
        const QRect needed = QFontMetrics(label->font())
                                 .boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, label->text());
        EXPECT_LE(needed.height(), room.height());
        EXPECT_LE(needed.width(), room.width());
        // 2011, 1095 and 1085 must sit below the label, with 1085 ending no lower than 1005's
        // bottom.
        for (int below : {2011, 1095, 1085})
            EXPECT_GE(w->controlGeometry(below).top(), label->geometry().bottom()) << below;
        EXPECT_LE(w->controlGeometry(1085).bottom(), w->controlGeometry(1005).bottom());
    }
}

// Grown from near the screen's edge, the window moves back inside the
// screen's available area; the sensor window finds room beside it.
TEST_F(MainWindow, GrowingKeepsTheWindowOnTheScreen) {
    // The frame is moved to touch the bottom-right corner of the available area; expanding right
    // and then down must each move the window back inside.
    auto w = open(2052);
    w->show();
    const QRect available = w->screen()->availableGeometry();
    // Checks each axis on its own; for example, a 2000-wide frame on a 1920-wide area passes only
    // if its left edge equals the area's left edge.
    const auto inside = [&](const QRect& frame) {
        // A window wider or taller than the screen starts at its left or top.
        const bool xOk = frame.width() > available.width() ? frame.left() == available.left()
                                                           : available.left() <= frame.left() &&
                                                                 frame.right() <= available.right();
        const bool yOk =
            frame.height() > available.height()
                ? frame.top() == available.top()
                : available.top() <= frame.top() && frame.bottom() <= available.bottom();
        return xOk && yOk;
    };
    // right() and bottom() are inclusive, so right - width + 1 puts the frame's last column
    // exactly on the area's last column.
    w->move(available.right() - w->frameGeometry().width() + 1,
            available.bottom() - w->frameGeometry().height() + 1);
    ASSERT_TRUE(inside(w->frameGeometry()));
    w->EnableControls(true, true, true);
    w->controlAs<QPushButton>(2011)->click();
    EXPECT_TRUE(inside(w->frameGeometry())) << w->frameGeometry().x();
    w->ExpandBottom();
    EXPECT_TRUE(inside(w->frameGeometry())) << w->frameGeometry().y();

    // The sensor window goes to the right of a main window at the left edge,
    // to the left of one at the right edge, never over the screen's edge.
    QWidget main(nullptr, Qt::Window), sensor(nullptr, Qt::Window);
    // A half-width main window and a quarter-width sensor window leave room on the free side in
    // both edge cases.
    main.setFixedSize(available.width() / 2, 200);
    sensor.setFixedSize(available.width() / 4, 200);
    main.show();
    main.move(available.topLeft());
    device::SensorWindow::placeBesideOf(sensor, main);
    EXPECT_GT(sensor.x(), main.frameGeometry().right());
    EXPECT_TRUE(available.contains(QRect(sensor.pos(), sensor.size())));
    main.move(available.right() - main.frameGeometry().width() + 1, available.top());
    device::SensorWindow::placeBesideOf(sensor, main);
    EXPECT_LT(sensor.x() + sensor.width(), main.frameGeometry().left());
    EXPECT_TRUE(available.contains(QRect(sensor.pos(), sensor.size())));
    // Room on neither side: at the edge with more room, over as little of
    // the main window as can be.
    main.setFixedSize(available.width() * 3 / 4, 200);
    // For example, on a 1920-wide area the 1440-wide main window leaves 470 on the left and 10 on
    // the right, too little for the 480-wide sensor either way, so the sensor goes to the left
    // edge, the side with more room.
    main.move(available.right() - main.frameGeometry().width() - 9, available.top());
    device::SensorWindow::placeBesideOf(sensor, main);
    EXPECT_EQ(sensor.x(), available.left());
    // This mirrors the case above: with more room on the right, the sensor ends on the area's
    // inclusive right edge, hence the -1.
    main.move(available.left() + 10, available.top());
    device::SensorWindow::placeBesideOf(sensor, main);
    EXPECT_EQ(sensor.x() + sensor.width() - 1, available.right());
}

// aboutToShow is emitted by hand so the menu relabels its actions without being shown; the first
// three actions are the bottom area, the right area and the keys help.
TEST_F(MainWindow, MenuShowsAndHidesTheAreasAndListsTheHiddenKeys) {
    for (int language : {2052, 1033}) {
        SCOPED_TRACE(language);
        auto w = open(language);
        QMenu* menu = w->contextMenu();
        emit menu->aboutToShow();
        const auto actions = menu->actions();
        ASSERT_GE(actions.size(), 5);
        EXPECT_EQ(actions.last()->text(), "关于 Dactyl(&A)...");
        QAction* bottom = actions[0];
        QAction* right = actions[1];
        QAction* help = actions[2];
        EXPECT_EQ(bottom->text(), language == 2052 ? "显示下方区域(&B)" : "Show &bottom area");

        const int collapsedHeight = w->height();
        bottom->trigger();
        EXPECT_FALSE(w->isCollapsedBottom());
        EXPECT_GT(w->height(), collapsedHeight);
        // Emitting aboutToShow again after the bottom area opens turns the Show label into Hide.
        emit menu->aboutToShow();
        EXPECT_EQ(bottom->text(), language == 2052 ? "隐藏下方区域(&B)" : "Hide &bottom area");
        bottom->trigger();
        EXPECT_EQ(w->height(), collapsedHeight);

        const int collapsedWidth = w->width();
        right->trigger();
        EXPECT_FALSE(w->isCollapsedRight());
        EXPECT_GT(w->width(), collapsedWidth);
        right->trigger();
        EXPECT_TRUE(w->isCollapsedRight());

        // Clears earlier prompts so the keys help is the only message recorded.
        prompts.clear();
        help->trigger();
        ASSERT_EQ(prompts.messages().size(), 1);
        const QString keys = prompts.messages().first();
        // The key combinations read the same in both languages; only the descriptions follow the
        // language.
        for (const char* key : {"Ctrl + 1 :", "Ctrl + W :", "Ctrl + Alt + V :", "Ctrl + Alt + P :"})
            EXPECT_TRUE(keys.contains(QString::fromLatin1(key))) << key;
        EXPECT_EQ(keys.contains(QStringLiteral("显示特殊功能区")), language == 2052);
        EXPECT_EQ(keys.contains(QStringLiteral("Show the bottom area")), language != 2052);
    }
}
