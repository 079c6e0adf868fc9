// The toolkit layer: dialogs from control tables, data exchange, prompts,
// the bridge to the interface thread and the hex-only edit.
#include "ui/data_exchange.h"
#include "ui/hex_edit.h"
#include "ui/prompts.h"
#include "ui/scripted_prompts.h"
#include "ui/template_dialog.h"
#include "ui/text_fit.h"
#include "ui/ui_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace dactyl::ui;

namespace {

const ControlEntry kControls[] = {
    {100, ControlKind::GroupBox, "Group", 5, 5, 200, 100},
    {101, ControlKind::Label, "Name:", 10, 15, 40, 8},
    {102, ControlKind::Edit, "", 55, 13, 60, 12, UpperCase},
    {103, ControlKind::Label, "Count:", 10, 30, 40, 8},
    {104, ControlKind::Edit, "7", 55, 28, 60, 12, DigitsOnly},
    {105, ControlKind::ComboBox, "a\nb\nc", 55, 43, 60, 50},
    {106, ControlKind::CheckBox, "Flag", 10, 60, 60, 10, Disabled},
    {107, ControlKind::Button, "Go", 120, 60, 40, 14, Hidden},
    {108, ControlKind::Edit, "line1", 10, 75, 100, 20, MultiLine | ReadOnly},
    {109, ControlKind::HexEdit, "", 120, 13, 40, 12},
    {110, ControlKind::Edit, "5", 120, 28, 40, 12},
    {111, ControlKind::Edit, "", 120, 75, 80, 20, MultiLine | UpperCase},
};
const DialogLayout kDialog = {"Test", 220, 110, "Arial", 9, kControls};

struct PromptsFixture : testing::Test {
    ScriptedPrompts scripted;
    void SetUp() override { setPrompts(&scripted); }
    void TearDown() override { setPrompts(nullptr); }
};

} // namespace

TEST(TemplateDialog, BuildsControlsWithIdsStylesAndDialogUnits) {
    TemplateDialog dialog(kDialog);
    EXPECT_EQ(dialog.windowTitle(), "Test");
    EXPECT_NE(dialog.controlAs<QLineEdit>(102), nullptr);
    EXPECT_NE(dialog.controlAs<QComboBox>(105), nullptr);
    EXPECT_NE(dialog.controlAs<QPlainTextEdit>(108), nullptr);
    EXPECT_NE(dialog.controlAs<CJ_EditEx>(109), nullptr);
    EXPECT_EQ(dialog.control(999), nullptr);
    EXPECT_FALSE(dialog.isControlEnabled(106));
    EXPECT_FALSE(dialog.isControlVisible(107));
    EXPECT_TRUE(dialog.controlAs<QPlainTextEdit>(108)->isReadOnly());
    EXPECT_EQ(dialog.controlAs<QComboBox>(105)->count(), 3);
    EXPECT_EQ(dialog.controlAs<QComboBox>(105)->currentIndex(), -1);

    // Dialog units follow the font: x by a quarter of the letter width, y by an eighth of the
    // height.
    const DialogUnits& u = dialog.units();
    EXPECT_EQ(dialog.controlGeometry(101).topLeft(), QPoint(u.x(10), u.y(15)));
    EXPECT_EQ(dialog.size(), QSize(u.x(220), u.y(110)));
    EXPECT_GT(u.baseX(), 2);
    EXPECT_GT(u.baseY(), u.baseX());
}

TEST(TemplateDialog, InputsTakeTheirLabelsAsAccessibleNames) {
    TemplateDialog dialog(kDialog);
    EXPECT_EQ(dialog.control(102)->accessibleName(), "Name:");
    EXPECT_EQ(dialog.control(104)->accessibleName(), "Count:");
    EXPECT_EQ(dialog.control(106)->accessibleName(), "Flag");
    dialog.setCaption(101, "Nom:");
    EXPECT_EQ(dialog.control(102)->accessibleName(), "Nom:");
    EXPECT_EQ(dialog.control(101)->accessibleName(), "Nom:");
}

TEST(TemplateDialog, EditStylesFilterTyping) {
    TemplateDialog dialog(kDialog);
    auto* digits = dialog.controlAs<QLineEdit>(104);
    digits->clear();
    QTest::keyClicks(digits, "1a2-3");
    EXPECT_EQ(digits->text(), "123");
}

// Upper-case edits, single- and multi-line: typed and pasted letters become
// upper case in place, and the cursor stays where the typing left it.
TEST(TemplateDialog, UpperCaseEditsRaiseWhatIsTypedAndKeepTheCursor) {
    TemplateDialog dialog(kDialog);
    auto* line = dialog.controlAs<QLineEdit>(102);
    auto* lines = dialog.controlAs<QPlainTextEdit>(111);
    const std::function<QString()> texts[] = {[&] { return line->text(); },
                                              [&] { return lines->toPlainText(); }};
    const std::function<int()> cursors[] = {[&] { return line->cursorPosition(); },
                                            [&] { return lines->textCursor().position(); }};
    QWidget* edits[] = {line, lines};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QWidget* edit = edits[i];
        QTest::keyClicks(edit, "ab 0f");
        EXPECT_EQ(texts[i](), "AB 0F");
        EXPECT_EQ(cursors[i](), 5);
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Right);
        QTest::keyClicks(edit, "c");
        EXPECT_EQ(texts[i](), "ACB 0F");
        EXPECT_EQ(cursors[i](), 2);
    }
    lines->insertPlainText(QStringLiteral("de\nf"));
    EXPECT_EQ(lines->toPlainText(), "ACDE\nFB 0F");
    EXPECT_EQ(lines->textCursor().position(), 6);
    lines->undo();
    EXPECT_EQ(lines->toPlainText(), "ACB 0F");
}

TEST(TemplateDialog, HandlersFireOnUserActionsOnly) {
    TemplateDialog dialog(kDialog);
    int clicks = 0, changes = 0;
    dialog.setControlEnabled(106, true);
    dialog.onClicked(106, [&] { ++clicks; });
    dialog.onSelChange(105, [&] { ++changes; });
    dialog.controlAs<QCheckBox>(106)->setChecked(true); // by the program
    dialog.controlAs<QComboBox>(105)->setCurrentIndex(1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(changes, 0);
    dialog.controlAs<QCheckBox>(106)->click(); // as by the user
    emit dialog.controlAs<QComboBox>(105)->activated(2);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(PromptsFixture, ExchangeTakesAndPushesValues) {
    TemplateDialog dialog(kDialog);
    QString name = "x";
    int index = 2, flag = 1;
    unsigned count = 42;
    DataExchange push(dialog, DataExchange::Push);
    push.text(102, name);
    push.comboIndex(105, index);
    push.check(106, flag);
    push.unsignedNumber(104, count);
    EXPECT_EQ(dialog.caption(104), "42");
    EXPECT_EQ(dialog.controlAs<QComboBox>(105)->currentIndex(), 2);

    dialog.controlAs<QLineEdit>(104)->setText(" 17 ");
    dialog.controlAs<QComboBox>(105)->setCurrentIndex(0);
    DataExchange take(dialog, DataExchange::Take);
    take.text(102, name);
    take.comboIndex(105, index);
    take.check(106, flag);
    take.unsignedNumber(104, count);
    EXPECT_TRUE(take.ok());
    EXPECT_EQ(name, "x");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(count, 17u);
    EXPECT_TRUE(scripted.messages().isEmpty());
}

TEST_F(PromptsFixture, BadNumbersShowTheToolkitMessageAndEndTheExchange) {
    struct Case {
        const char* typed;
        unsigned low, high;
        const char* message; // nullptr: accepted
    };
    const Case cases[] = {
        {"250", 0, UINT_MAX, nullptr},
        {"0", 0, UINT_MAX, nullptr},
        {"4294967295", 0, UINT_MAX, nullptr},
        {"4294967296", 0, UINT_MAX, "请输入一个正整数。"},
        {"abc", 0, UINT_MAX, "请输入一个正整数。"},
        {"", 0, UINT_MAX, "请输入一个正整数。"},
        {"-5", 0, UINT_MAX, "请输入一个正整数。"},
        {"12x", 0, UINT_MAX, "请输入一个正整数。"},
        {"11", 1, 10, "请输入一个 1 至 10 之间的整数。"},
        {"0", 1, 10, "请输入一个 1 至 10 之间的整数。"},
        {"10", 1, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        scripted.clear();
        TemplateDialog dialog(kDialog);
        dialog.controlAs<QLineEdit>(110)->setText(QString::fromUtf8(c.typed));
        dialog.controlAs<QComboBox>(105)->setCurrentIndex(1);
        unsigned value = 99;
        int later = -7;
        DataExchange take(dialog, DataExchange::Take);
        take.unsignedNumber(110, value, c.low, c.high);
        take.comboIndex(105, later);
        if (c.message) {
            EXPECT_FALSE(take.ok());
            EXPECT_EQ(scripted.messages(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_EQ(value, 99u); // the field keeps its value
            EXPECT_EQ(later, -7);  // and the exchange stopped there
        } else {
            EXPECT_TRUE(take.ok());
            EXPECT_EQ(value, QString::fromUtf8(c.typed).toUInt());
            EXPECT_EQ(later, 1);
        }
    }
}

TEST(Prompts, ClassicFiltersBecomeQtFilters) {
    const std::pair<const char*, const char*> cases[] = {
        {"位图文件(*.bmp)|*.bmp|所有文件(*.*)|*.*||", "位图文件(*.bmp);;所有文件(*.*)"},
        {"Template file(*.mb)|*.mb|Character file(*.dat)|*.dat||",
         "Template file(*.mb);;Character file(*.dat)"},
        {"Bmp File (*.bmp)|*.bmp|", "Bmp File (*.bmp)"},
        {"Images|*.bmp;*.png||", "Images (*.bmp *.png)"},
        {"", ""},
    };
    for (const auto& [classic, qt] : cases)
        EXPECT_EQ(toQtFilter(QString::fromUtf8(classic)), QString::fromUtf8(qt)) << classic;
}

// The boxes Qt shows: a warning on a plain OK box, the information icon for a
// result that went well, a question where the operator chooses.
TEST(Prompts, MessageBoxesShowTheIconOfWhatTheySay) {
    struct Case {
        MessageButtons buttons;
        MessageIcon icon;
        QMessageBox::Icon shown;
    } cases[] = {
        {MessageButtons::Ok, MessageIcon::Standard, QMessageBox::Warning},
        {MessageButtons::Ok, MessageIcon::Information, QMessageBox::Information},
        {MessageButtons::YesNo, MessageIcon::Standard, QMessageBox::Question},
    };
    QtPrompts qt;
    for (const Case& c : cases) {
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->icon();
            box->accept();
        });
        qt.message(QStringLiteral("text"), c.buttons, {}, c.icon);
        EXPECT_EQ(shown, c.shown) << int(c.buttons) << int(c.icon);
    }
}

// A file dialog opens where the last one of its kind left off, whatever the
// language of its filter; another kind keeps its own, and a caller's folder wins.
TEST(Prompts, FileDialogsOpenInTheLastFolderOfTheirKind) {
    QTemporaryDir images, others;
    const QString image = images.filePath(QStringLiteral("a.bmp"));
    const QString templ = others.filePath(QStringLiteral("t.mb"));
    for (const QString& file : {image, templ})
        QFile(file).open(QIODevice::WriteOnly);
    const auto whenUp = [](std::function<void(QFileDialog&)> act) {
        QTimer::singleShot(0, [act] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
    };
    const auto choose = [](const QString& file) {
        return [file](QFileDialog& d) {
            d.selectFile(file);
            static_cast<QDialog&>(d).accept(); // QFileDialog::accept checks the file
        };
    };
    QString opened;
    const auto noteFolderAndCancel = [&](QFileDialog& d) {
        opened = d.directory().absolutePath();
        d.reject();
    };
    FileDialogRequest english{"BMP File(*.bmp)|*.bmp|All File(*.*)|*.*||", "bmp", {}, {}, false};
    FileDialogRequest chinese{
        "位图文件(*.bmp)|*.bmp|所有文件(*.*)|*.*||", "bmp", "x.bmp", {}, false};
    FileDialogRequest templates{"Template file(*.mb)|*.mb||", "*.mb", {}, {}, false};
    QtPrompts qt;
    whenUp(choose(image));
    EXPECT_EQ(qt.openFiles(english), QStringList{image});
    whenUp(choose(templ));
    EXPECT_EQ(qt.openFiles(templates), QStringList{templ});

    whenUp(noteFolderAndCancel);
    EXPECT_EQ(qt.saveFile(chinese), QString());
    EXPECT_EQ(opened, images.path());
    whenUp(noteFolderAndCancel);
    qt.openFiles(templates);
    EXPECT_EQ(opened, others.path());
    chinese.folder = others.path();
    whenUp(noteFolderAndCancel);
    qt.saveFile(chinese);
    EXPECT_EQ(opened, others.path());
}

TEST(Prompts, DefaultExtensionOnlyForNamesWithoutOne) {
    EXPECT_EQ(withDefaultExtension("/a/FGTemplet", "*.mb"), "/a/FGTemplet.mb");
    EXPECT_EQ(withDefaultExtension("/a/x.dat", "*.mb"), "/a/x.dat");
    EXPECT_EQ(withDefaultExtension("/a/img", "bmp"), "/a/img.bmp");
    EXPECT_EQ(withDefaultExtension("", "bmp"), "");
}

TEST(ScriptedPrompts, AnswersInOrderAndRecordsEveryText) {
    ScriptedPrompts p;
    p.answer(Answer::No);
    p.answerFiles({"/x/a.bmp", "/x/b.bmp"});
    p.answerPath("/x/out");
    EXPECT_EQ(p.message("overwrite?", MessageButtons::YesNo), Answer::No);
    FileDialogRequest open{"BMP(*.bmp)|*.bmp||", "bmp", {}, {}, true};
    EXPECT_EQ(p.openFiles(open), (QStringList{"/x/a.bmp", "/x/b.bmp"}));
    FileDialogRequest save{"Template file(*.mb)|*.mb||", "*.mb", "FGTemplet", {}, false};
    EXPECT_EQ(p.saveFile(save), "/x/out.mb");
    // Script used up: message boxes agree, dialogs are cancelled.
    EXPECT_EQ(p.message("sure?", MessageButtons::OkCancel), Answer::Ok);
    EXPECT_EQ(p.browseFolder("T", "Pick", "/tmp"), QString());
    const auto shown = p.shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].caption, applicationTitle());
    EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(shown[2].request.fileName, "FGTemplet");
    EXPECT_EQ(shown[4].kind, ScriptedPrompts::Kind::BrowseFolder);
    EXPECT_EQ(p.messages(), (QStringList{"overwrite?", "sure?"}));
}

TEST(Bridge, WorkerCallsRunOnTheInterfaceThreadAndWait) {
    EXPECT_EQ(callOnInterfaceThread([] { return 5; }), 5); // direct on this thread
    QThread* const uiThread = QThread::currentThread();
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    int result = 0;
    std::thread worker([&] {
        result = callOnInterfaceThread([&] {
            ranOn = QThread::currentThread();
            return 41 + 1;
        });
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(ranOn, uiThread);
    EXPECT_EQ(result, 42);
}

TEST(HexEdit, AcceptsEightHexDigitsRedOnWhiteAndTipsWhenClipped) {
    CJ_EditEx edit;
    edit.resize(200, 24);
    edit.show();
    QTest::keyClicks(&edit, "12zzAb-3456789");
    EXPECT_EQ(edit.text(), "12Ab3456");
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(Qt::white));
    // Disabled, it looks like any other disabled edit.
    const QPalette standard = QApplication::palette(&edit);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::Base})
        EXPECT_EQ(edit.palette().color(QPalette::Disabled, role),
                  standard.color(QPalette::Disabled, role))
            << role;
    EXPECT_TRUE(edit.toolTip().isEmpty());
    edit.resize(30, 24);
    EXPECT_TRUE(edit.textOverflows());
    EXPECT_EQ(edit.toolTip(), "12Ab3456");
    edit.setText("1");
    edit.resize(200, 24);
    EXPECT_TRUE(edit.toolTip().isEmpty());
}

TEST(TextFit, ColumnsThatNoTabStopsCanLineUpGetAUniformDistanceWideEnoughForEveryCell) {
    const QFontMetricsF metrics(QFont(QStringLiteral("Arial"), 9));
    // A long cell before two tabs and a short one before a single tab: a stop
    // the short cell's tab stopped at would be passed by the long cell's first.
    const QStringList lines = {QStringLiteral("a much longer cell\t\tX"), QStringLiteral("ab\tY")};
    qreal uniform = 0;
    EXPECT_TRUE(ColumnTabStops(lines, metrics, &uniform).isEmpty());
    EXPECT_GT(uniform, metrics.horizontalAdvance(QStringLiteral("a much longer cell")));

    // The same cells with the long one before the single tab line up.
    const QStringList fitting = {QStringLiteral("ab\t\tX"),
                                 QStringLiteral("a much longer cell\tY")};
    const QList<qreal> stops = ColumnTabStops(fitting, metrics);
    ASSERT_EQ(stops.size(), 2);
    EXPECT_GT(stops[0], metrics.horizontalAdvance(QStringLiteral("ab")));
    EXPECT_LE(stops[0], metrics.horizontalAdvance(QStringLiteral("a much longer cell")));
    EXPECT_GT(stops[1], metrics.horizontalAdvance(QStringLiteral("a much longer cell")));
}
