// The auxiliary tools in the real window on the offscreen platform, against
// a virtual module attached as a USB device and reached through the real
// device library: notepad, random number, LED strip dialog and scripts, the
// custom command panel and the image processing demonstration.
#include "app/console.h"
#include "app/main_window.h"
#include "device/device_list.h"
#include "files/fingerprint_bitmap.h"
#include "link/link.h"
#include "module/module.h"
#include "ops/worker.h"
#include "platform/bmp.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "support/dialog_steps.h"
#include "support/window_fixture.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "tools/led_dialog.h"
#include "tools/notepad.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace dactyl;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kAddr = 0xFFFFFFFF;

class ToolsWindow : public testsupport::WindowFixture {
protected:
    // The window; with `device` the virtual module open and selected in it.
    void open(int language = app::kEnglishLanguage, bool device = true) {
        if (!module)
            attachModule();
        openWindow(language);
        if (device)
            openModuleInWindow(1000);
    }
    void close() { closeWindow(); }
    void click(int id) {
        auto* button = w->controlAs<QAbstractButton>(id);
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
        ASSERT_TRUE(waitIdle()) << id;
    }
    // Runs `act` on the next dialog once it is open.
    template <class Dialog> void whenOpen(std::function<void(Dialog&)> act) {
        prompts.answerDialog(testsupport::onDialog<Dialog>(std::move(act)));
    }
    std::string path(const char* name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
};

QString contentOf(const ui::TemplateDialog& d) {
    return d.caption(1061);
}

} // namespace

TEST_F(ToolsWindow, NotepadPagesWriteAndReadBackAndBadTextIsRefused) {
    open();
    tools::CDlgNotepad writer(handle, kAddr, tools::CDlgNotepad::Write);
    EXPECT_TRUE(writer.isControlVisible(2001));
    EXPECT_EQ(writer.caption(1), "WriteNote");
    writer.OnDemo();
    writer.setCaption(1058, QStringLiteral("0"));
    writer.OnOK();
    EXPECT_EQ(writer.lastResult(), 0);
    writer.setCaption(1058, QStringLiteral("15"));
    writer.setCaption(1061, QStringLiteral("ff 01"));
    writer.OnOK();
    EXPECT_EQ(prompts.messages(),
              (QStringList{"Write Notepad Success! √", "Write Notepad Success! √"}));
    EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Information);

    tools::CDlgNotepad reader(handle, kAddr, tools::CDlgNotepad::Read);
    EXPECT_FALSE(reader.isControlVisible(2001));
    EXPECT_EQ(reader.lastResult(), -1);
    reader.setCaption(1058, QStringLiteral("0"));
    reader.OnOK();
    EXPECT_EQ(contentOf(reader), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 12 23 56 78 9A "
                                 "BC DE F0 00 00 00 00 00 00 00 00 ");
    reader.setCaption(1058, QStringLiteral("15"));
    reader.OnOK();
    EXPECT_EQ(contentOf(reader), "FF 01" + QString(" 00").repeated(30) + " ");

    struct Bad {
        QString text;
        const char* message;
    } bad[] = {
        {QString(97, 'A'), "Input format error, please re-enter! \r\n\r\n format: 00 FF (please "
                           "each filled hexadecimal number 00 ~ FF)"},
        {"00  11", "Input format error, please re-enter! \r\n\r\n format: 00 FF (hexadecimal "
                   "number between with a separate space)"},
        {"0G", "Illegal importation of characters, please re-enter! \r\n\r\n only allows the "
               "importation of hexadecimal number, such as 0 ~ 9, a ~ f, A ~ F"},
        {"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 12 23 56 78 9A BC DE F0 00 00 00 00 "
         "00 00 00 00 01",
         "The content is longer than 32 bytes, please re-enter!"},
    };
    writer.setCaption(1058, QStringLiteral("15"));
    for (const Bad& b : bad) {
        prompts.clear();
        writer.setCaption(1061, b.text);
        writer.OnOK();
        EXPECT_EQ(prompts.messages(),
                  QStringList{QString::fromUtf8(b.message).replace("\r\n", "\n")});
        EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Standard);
    }
    // Page 16: the range check, nothing sent; the page keeps its bytes.
    prompts.clear();
    writer.setCaption(1058, QStringLiteral("16"));
    writer.OnOK();
    EXPECT_EQ(prompts.messages().size(), 1);
    reader.OnOK();
    EXPECT_TRUE(contentOf(reader).startsWith("FF 01 "));
}

TEST_F(ToolsWindow, PacketAndNotepadEditsTurnTypedHexToUpperCase) {
    open();
    tools::CDlgNotepad writer(handle, kAddr, tools::CDlgNotepad::Write);
    QWidget* edits[] = {w->control(1104), w->control(1112), writer.control(1061)};
    for (QWidget* edit : edits) {
        QTest::keyClicks(edit, "ef 01 ab");
        EXPECT_EQ(edit == edits[2] ? contentOf(writer) : edit->property("text").toString(),
                  "EF 01 AB");
    }
}

TEST_F(ToolsWindow, NotepadButtonsReportTheLastResultAndRandomNumbersDiffer) {
    open();
    whenOpen<tools::CDlgNotepad>([](tools::CDlgNotepad& d) {
        d.setCaption(1058, QStringLiteral("3"));
        d.OnOK();
        d.reject();
    });
    click(2014);
    EXPECT_EQ(info(), "Read Notepad Success!");
    whenOpen<tools::CDlgNotepad>([](tools::CDlgNotepad& d) { d.reject(); });
    click(2015);
    EXPECT_EQ(info(), "Write Notepad Failed! ×");

    w->setControlVisible(2016, true);
    click(2016);
    const QString first = info();
    click(2016);
    const QRegularExpression random(QStringLiteral("^The random data is: [0-9A-F]{8}$"));
    EXPECT_TRUE(random.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(random.match(info()).hasMatch());
    EXPECT_NE(first, info());

    w->controlAs<QComboBox>(1036)->setCurrentIndex(-1);
    for (int id : {2014, 2015, 2016, 1122}) {
        w->ShowInfo(QStringLiteral("-"), true);
        click(id);
        EXPECT_EQ(info(), "Please choose a device to operate. ") << id;
    }
}

TEST_F(ToolsWindow, LedDialogComposesBothLayoutsSendsAndRunsAScript) {
    open();
    tools::CDlgCtlBln dialog(handle);
    EXPECT_EQ(dialog.caption(1061), "01 04 01 00");
    dialog.OnOptionsToText();
    EXPECT_EQ(dialog.caption(1061), "01 04 01 00 ");
    EXPECT_TRUE(dialog.OnSend());
    EXPECT_EQ(module->led().command, (Bytes{1, 4, 1, 0}));

    dialog.controlAs<QComboBox>(1067)->setCurrentIndex(6);
    dialog.OnFunctionChanged();
    EXPECT_TRUE(dialog.colourGrid()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.startEndGrid()->isVisibleTo(&dialog));
    dialog.setCaption(1058, QStringLiteral("5"));
    dialog.OnOptionsToText();
    EXPECT_EQ(dialog.caption(1061), "07 24 9B AE CD AB 9D 05 ");
    EXPECT_TRUE(dialog.OnSend());
    EXPECT_EQ(module->led().command, (Bytes{7, 0x24, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 5}));

    // Text to options picks the layout by length.
    dialog.setCaption(1061, QStringLiteral("02 05 02 09"));
    dialog.OnTextToOptions();
    EXPECT_EQ(dialog.controlAs<QComboBox>(1067)->currentIndex(), 1);
    EXPECT_EQ(dialog.caption(1058), "09");
    EXPECT_EQ(dialog.startEndGrid()->item(0, 1)->text(), "1");
    EXPECT_EQ(dialog.startEndGrid()->item(0, 2)->text(), "0");
    EXPECT_EQ(dialog.startEndGrid()->item(1, 2)->text(), "1");

    prompts.clear();
    dialog.setCaption(1061, QStringLiteral("01 04 01 00 07"));
    EXPECT_FALSE(dialog.OnSend());
    dialog.setCaption(1061, QStringLiteral("01 04 0x 00"));
    EXPECT_FALSE(dialog.OnSend());
    EXPECT_EQ(prompts.messages(), (QStringList{QStringLiteral("编码错误!"),
                                               QStringLiteral("Error：写入数据中有非法字符")}));

    // A script of two commands and a pause, from the program folder.
    const int before = module->led().commands;
    platform::writeGbkText(path("BLN_TestCode.txt"),
                           "01 04 01 00 SL20 ;then 07 24 9B AE CD AB 9D 05\r\n");
    prompts.clear();
    dialog.OnScriptTest();
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("Succ: 测试结束.")});
    EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Information);
    EXPECT_EQ(module->led().commands, before + 2);
    EXPECT_EQ(module->led().command, (Bytes{7, 0x24, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 5}));

    // A script chosen in the file dialog that stops at a refused command.
    dialog.controlAs<QCheckBox>(1037)->setChecked(false);
    platform::writeGbkText(path("bad.txt"), "01 04 01 00 ; red to blue SL5 01 04 01 00");
    prompts.clear();
    prompts.answerFiles({QString::fromStdString(path("bad.txt"))});
    dialog.OnScriptTest();
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("Error：写入数据中有非法字符")});
    prompts.clear();
    prompts.answerFiles({QString::fromStdString(path("missing.txt"))});
    dialog.OnScriptTest();
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("ERR: 测试文件不存在!")});
}

TEST_F(ToolsWindow, CommandPanelSendsARawPacketAndLoopsUntilUnticked) {
    open();
    module->setAutoPress(false);
    auto* slot1 = w->controlAs<QLineEdit>(1104);
    slot1->setText(QStringLiteral("EF01FFFFFFFF010003010005")); // get image
    w->controlAs<QCheckBox>(1142)->setChecked(true);            // RECV
    click(1122);
    // No finger: the module answers 02.
    EXPECT_EQ(info(), "[1] 操作成功!\n<RECV: EF 01 FF FF FF FF 07 00 03 02 00 0C >\n");
    EXPECT_EQ(w->controlAs<QLabel>(1133)->accessibleDescription(), "success");

    slot1->setText(QStringLiteral("01 02 0a 0b 0c 0d 0e 0f 10 11 12"));
    click(1122);
    EXPECT_EQ(info(), "[1] Failed! 命令不合法!");
    EXPECT_EQ(w->controlAs<QLabel>(1133)->accessibleDescription(), "failure");

    // A packet the module does not answer: the window stays responsive while
    // the library waits out the reply time, then shows its timeout text.
    tavr::Timeouts t;
    t.replyMs = 1500;
    tavr::setTimeouts(t);
    slot1->setText(QStringLiteral("EF01FFFFFFFF010003010006")); // wrong checksum
    w->controlAs<QAbstractButton>(1122)->click();
    EXPECT_EQ(w->controlAs<QLabel>(1133)->accessibleDescription(), "sending");
    EXPECT_TRUE(w->controlAs<QAbstractButton>(2001)->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(w->controlAs<QLabel>(1133)->accessibleDescription(), "failure");
    EXPECT_TRUE(
        info().startsWith(QStringLiteral("[1] 操作失败. ret=%1\n     ").arg(PS_ERR_NO_REPLY)))
        << info().toStdString();

    // The loop: slots 1 and 3 in turn until the box is unticked.
    t.replyMs = 20000;
    tavr::setTimeouts(t);
    slot1->setText(QStringLiteral("EF01FFFFFFFF010003010005"));
    w->controlAs<QLineEdit>(1106)->setText(QStringLiteral("EF01FFFFFFFF0100031D0021")); // count
    w->controlAs<QCheckBox>(1113)->setChecked(true);
    w->controlAs<QCheckBox>(1115)->setChecked(true);
    w->controlAs<QLineEdit>(1132)->setText(QStringLiteral("0"));
    w->controlAs<QCheckBox>(1131)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return info().startsWith(QStringLiteral("[3]. 操作成功!")); },
                                10000));
    EXPECT_FALSE(w->controlAs<QAbstractButton>(1122)->isEnabled());
    EXPECT_TRUE(w->controlAs<QCheckBox>(1131)->isEnabled());
    w->controlAs<QCheckBox>(1131)->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(w->controlAs<QAbstractButton>(1122)->isEnabled());
}

TEST_F(ToolsWindow, CommandSlotsSurviveARestart) {
    open();
    w->controlAs<QLineEdit>(1108)->setText(QStringLiteral("EF01FFFFFFFF010003010005"));
    w->controlAs<QLineEdit>(1147)->setText(QStringLiteral("get image"));
    w->controlAs<QCheckBox>(1117)->setChecked(true);
    w->OnCancel();
    close();
    open(app::kEnglishLanguage, false);
    EXPECT_EQ(w->controlAs<QLineEdit>(1108)->text(), "EF01FFFFFFFF010003010005");
    EXPECT_EQ(w->controlAs<QLineEdit>(1147)->text(), "get image");
    EXPECT_TRUE(w->controlAs<QCheckBox>(1117)->isChecked());
}

TEST_F(ToolsWindow, DemoShowsProcessedImagesOfTheChosenFile) {
    open();
    click(2021);
    EXPECT_EQ(prompts.messages(), QStringList{"Please select the image"});

    Bytes pixels(256 * 288);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t((i % 256) ^ (i / 256));
    platform::writeFileBytes(path("demo.bmp"), platform::encodeFingerprintBmp(pixels, 256, 288));
    prompts.answerFiles({QString::fromStdString(path("demo.bmp"))});
    click(2019);
    EXPECT_EQ(w->caption(1039), QString::fromStdString(path("demo.bmp")));
    for (int id : {2021, 2022, 2023}) {
        std::filesystem::remove(w->tempPaths.bmp);
        click(id);
        EXPECT_EQ(info(), "Complete!") << id;
        EXPECT_TRUE(std::filesystem::exists(w->tempPaths.bmp)) << id;
        EXPECT_TRUE(w->controlAs<QAbstractButton>(2021)->isEnabled());
    }
    // The module refuses: its text, and the controls come back.
    module->injectFault({module::FaultKind::Code, 0x15, 1, std::uint8_t(0x1C)});
    click(2022);
    EXPECT_EQ(info(), QString::fromUtf8(PSErr2Str(0x15)));
    EXPECT_TRUE(w->controlAs<QAbstractButton>(2022)->isEnabled());

    // The tool's own capture file is not taken as a demo image.
    prompts.clear();
    prompts.answerFiles({QString::fromStdString(platform::nativePath("C:\\Finger.bmp"))});
    click(2019);
    EXPECT_EQ(prompts.messages(), QStringList{"The image is useing,please select another image!"});
    EXPECT_EQ(w->caption(1039), QString::fromStdString(path("demo.bmp")));
}
