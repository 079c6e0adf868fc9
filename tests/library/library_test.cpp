// Template list, enrollment, match and search driven through the real main
// window on the offscreen platform, against a virtual module attached as a USB
// device and reached through the real device library.
#include "app/console.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "device/virtual_modules.h"
#include "link/link.h"
#include "module/module.h"
#include "ops/auto_operations.h"
#include "ops/enroll.h"
#include "ops/match_search.h"
#include "ops/option_flags.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/bmp.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "support/dialog_steps.h"
#include "support/window_fixture.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace dactyl;
using namespace dactyl::testsupport;
using app::CDactylDlg;

namespace {

// A stand-in engine: the first pixel of an image names the finger; equal
// fingers score `hitScore`, others 10.
struct ByteEngine : module::Engine {
    // Score the engine returns when two templates share their first byte; the match test moves it
    // to either side of the tool's pass mark.
    int hitScore = 200;
    // Returned by threshold for every finger and mode; the match test sets it to 0 so the module
    // reports each score and the tool alone decides pass or deny.
    int limit = 50;
    // The template is n copies of the image's first pixel, so two images compare equal exactly
    // when their first pixels agree; the leading 0 is the success code.
    fingerprint::Extraction extract(const fingerprint::Image& image, std::size_t n) override {
        return {0, module::Bytes(n, image.pixels[0])};
    }
    // Keeps the first byte of the last part only, so a merged template equals the last press; it
    // indexes parts.back()[0] and so needs at least one non-empty part.
    fingerprint::Merge merge(std::span<const module::Bytes> parts, std::size_t n, bool) override {
        return {0, module::Bytes(n, parts.back()[0])};
    }
    // Only byte 0 decides: equal gives hitScore, anything else gives 10, whatever hitScore is set
    // to.
    int score(const module::Bytes& a, const module::Bytes& b) override {
        return a[0] == b[0] ? hitScore : 10;
    }
    int threshold(int, bool) override { return limit; }
};

// A 256x288 image, flat 128 everywhere except pixel 0, which carries the id; with ByteEngine,
// byteFinger(13) matches a template enrolled from byteFinger(13) and no other id.
std::shared_ptr<module::FingerSource> byteFinger(std::uint8_t id) {
    fingerprint::Image image{256, 288, module::Bytes(256 * 288, 128)};
    image.pixels[0] = id;
    return module::scriptedFingers({image});
}

// Command packets the tool sent, by instruction code.
struct CommandCounts {
    // One counter for each possible instruction byte, so bytes[9] can index it with no bound
    // check; the braces start every counter at zero.
    std::array<std::atomic<int>, 256> sent{};
};

// The tool's end of the link, counting the command packets written through it.
class CommandCountingLink final : public link::ForwardingLink {
public:
    // The counts are shared with the fixture, which keeps reading them after this link has been
    // handed to attachModule.
    CommandCountingLink(std::unique_ptr<link::Link> inner, std::shared_ptr<CommandCounts> counts)
        : ForwardingLink(std::move(inner)), counts_(std::move(counts)) {}
    // The size check makes bytes[9] readable; counting happens before forwarding, so a packet
    // counts even if the inner write then fails. Only packets whose id byte is 1 are counted.
    bool write(std::span<const std::uint8_t> bytes) override {
        // Header 2, address 4, packet id 1, length 2, then the instruction.
        if (bytes.size() > 9 && bytes[0] == 0xEF && bytes[1] == 0x01 && bytes[6] == 0x01)
            ++counts_->sent[bytes[9]];
        // The bytes go on unchanged, so the module sees exactly what the tool wrote.
        return ForwardingLink::write(bytes);
    }

private:
    std::shared_ptr<CommandCounts> counts_;
};

// Expected texts are written with CRLF as the tool builds them; turning CRLF into LF gives the
// form the information pane holds when info() reads it back.
QString shown(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Each test opens the window itself through open(), so a test can pick the engine, capacity and
// language before the tool sees the module.
class Library : public WindowFixture {
protected:
    // Set only by open(..., true); tests that touch byteEngine must open with byteFingers, or they
    // dereference a null pointer.
    std::shared_ptr<ByteEngine> byteEngine;
    // One set of counts for the whole test: every open() in the test passes this same pointer, so
    // counts add up across reopened modules.
    std::shared_ptr<CommandCounts> commandsSent = std::make_shared<CommandCounts>();

    // The user address and search totals are global to the process; resetting them here keeps one
    // test's enrollments and searches from shifting the next test's expected FingerIDs and totals.
    void SetUp() override {
        WindowFixture::SetUp();
        // Real time, but the tool's pauses (580 ms after a failed enrollment
        // and the like) take no time.
        clock.setSleeps(TestClock::Sleeps::Yield);
        // Zero here is why the first proposed FingerID of each test is 0 and why a clear-all is
        // expected to bring it back to 0.
        ops::UserAddress() = 0;
        ops::Searches().nAll = 0;
        ops::Searches().nSucc = 0;
        ops::Searches().nFingerSearchCnt = 0;
        ops::Searches().nSearchCntLimit = 10;
        ops::Searches().nExpectFingerID = -1;
    }

    // A virtual module as USB device 0 and the window with it open.
    // `byteFingers`: the stand-in engine instead of the fingerprint engine.
    void open(module::ModuleConfig config = {}, bool byteFingers = false,
              int language = app::kEnglishLanguage) {
        // The engine replaces whatever engine the caller's config held.
        if (byteFingers) {
            byteEngine = std::make_shared<ByteEngine>();
            config.engine = byteEngine;
        }
        // Every module opened here waits at most 2000 ms for a finger, overriding any value in the
        // caller's config.
        config.fingerWaitMs = 2000;
        // Read before config is moved into attachModule, which leaves config unusable.
        const int capacity = config.capacity;
        // The factory wraps the tool's end of the link, so every command the tool sends passes
        // through the counter.
        attachModule(std::move(config), [this](std::unique_ptr<link::Link> host) {
            return std::make_unique<CommandCountingLink>(std::move(host), commandsSent);
        });
        // With auto press the module presents its finger source whenever it asks for a finger;
        // tests that need the worker to wait switch this off.
        module->setAutoPress(true);

        openWindow(language);
        // Opened as the device component leaves it: listed, selected, the list read.
        openModuleInWindow(capacity);
        // Reads the template list once more, so rows() reflects the module before the first test
        // step.
        w->templates().RefreshTemplateList();
    }

    void close() { closeWindow(); }

    // The applied sensor type's enrollment values.
    static void setProfile(int mode, int presses, int maxTry) {
        // Copy, change and apply: the other sensor values stay as the current profile has them,
        // and enrollImage is always reset to 0.
        device::SensorSettings sensor = device::CurrentSensor();
        sensor.enrollMode = mode;
        sensor.enrollCount = presses;
        sensor.maxTries = maxTry;
        sensor.enrollImage = 0;
        device::SetCurrentSensor(sensor);
    }

    // ASSERT_TRUE inside a void helper returns only from the helper, so a disabled button logs a
    // failure but the test body goes on.
    void click(int id) {
        auto* button = w->controlAs<QAbstractButton>(id);
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }

    // Runs a button's worker to its end.
    void run(int id) {
        // click() returns before the worker has finished; waitIdle() is what makes the result
        // readable right after run().
        click(id);
        ASSERT_TRUE(waitIdle()) << id;
    }

    // The answer must be queued before the click, because the FingerID dialog opens while the
    // worker runs and takes the first queued dialog step.
    void enroll(std::shared_ptr<module::FingerSource> finger, int fingerId) {
        module->setFingerSource(std::move(finger));
        prompts.answerDialog(typeNumber(unsigned(fingerId)));
        run(2006);
    }

    // The template list is control 1038 of the window.
    QTableWidget& list() const { return *w->controlAs<QTableWidget>(1038); }
    // Rows as the tool's template list reports them, not as read back from the table widget.
    std::vector<int> rows() const { return w->templates().FingerIDs(); }
    // selectRow alone does not emit clicked; the emit is what makes the tool's own click handler
    // record the row's FingerID as the selection.
    void select(int row) {
        list().selectRow(row);
        emit list().clicked(list().model()->index(row, 0));
    }
    // Files the tool writes beside its working folder, such as IMG_Enroll/result.log or
    // FGTemplate.dat.
    std::string path(const char* name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
};

} // namespace

TEST_F(Library, EnrollsTwoFingersInEveryProfileShapeAndSearchFindsThem) {
    struct Shape {
        const char* name;
        // The three values setProfile applies: enrollment mode, presses per finger and the most
        // tries allowed.
        int mode, presses, maxTry;
        std::optional<module::Fault> fault; // once, on the first merge
        const char* consoleLines;           // what the shape must print
        const char* mergeLog;               // IMG_Enroll/result.log afterwards
    };
    const Shape shapes[] = {
        {"two presses", 0, 2, 2, std::nullopt,
         "------------------\n[2/1+F0,Max=2] PSGenChar, ret=0\n[2/2+F0,Max=2] PSGenChar, "
         "ret=0\n[2/3+F0,Max=2] PSRegModule, ret=0\n[2/3+F.0,Max=2] PSStoreChar, ret=0\n",
         ""},
        {"retry after a failed merge", 0, 2, 4,
         module::Fault{module::FaultKind::Code, 0x0A, 1, std::uint8_t(0x05)},
         "[2/3+F0,Max=4] PSRegModule, ret=10\n[2/3+F0,Max=4] PSGenChar, ret=0\n"
         "[2/4+F0,Max=4] PSRegModule, ret=0\n",
         "0000001.bmp, ret=10, <Merge>\r\n"},
        {"merge after every press, one moved press", 1, 3, 6,
         module::Fault{module::FaultKind::Code, 0x46, 1, std::uint8_t(0x05)},
         "[3/1+F0,Max=6] PSRegModule, ret=70\n[3/1+F1,Max=6] PSGenChar, ret=0\n",
         "0000000.bmp, ret=70, <Merge>\r\n"},
        {"every press stored", 2, 2, 2, std::nullopt, "[2/1+F.0,Max=2] PSStoreChar, ret=0\n", ""},
    };
    // Each shape gets a new window and module, so every shape enrolls into an empty library at
    // FingerIDs 0 and 1.
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        open();
        setProfile(shape.mode, shape.presses, shape.maxTry);
        // The console is open for the first enrollment only; consoleLines is matched as a
        // substring of what that enrollment printed.
        app::OpenConsole();
        if (shape.fault)
            module->injectFault(*shape.fault);
        // New impressions of the same fingers for the searches.
        const auto fingerA = module::syntheticFinger(1), fingerB = module::syntheticFinger(2);
        enroll(fingerA, 0);
        EXPECT_EQ(info(), shown("Success to enroll!\r\nFingerID = 0.\t"));
        EXPECT_NE(app::ConsoleText().find(shape.consoleLines), std::string::npos)
            << app::ConsoleText();
        std::string mergeLog;
        // Only shapes whose merge fails expect a line in result.log; for the others the expected
        // text is empty.
        platform::readGbkText(path("IMG_Enroll/result.log"), mergeLog);
        EXPECT_EQ(mergeLog, shape.mergeLog);
        // The second enrollment runs with the console closed and is checked only by its result
        // text and the rows.
        app::CloseConsole();
        enroll(fingerB, 1);
        EXPECT_EQ(info(), shown("Success to enroll!\r\nFingerID = 1.\t"));
        EXPECT_EQ(rows(), (std::vector<int>{0, 1}));
        EXPECT_EQ(module->templateCount(), 2);
        // After FingerIDs 0 and 1 the tool proposes 2 as the next address.
        EXPECT_EQ(ops::UserAddress().load(), 2);

        for (int id : {0, 1}) {
            module->setFingerSource(id == 0 ? fingerA : fingerB);
            run(2009);
            EXPECT_TRUE(info().startsWith(
                QStringLiteral("Find same finger! √  FingerID=%1\nTime used: ").arg(id)))
                << info().toStdString();
        }
        // Finger 3 was never enrolled, so the library search has to miss.
        module->setFingerSource(module::syntheticFinger(3));
        run(2009);
        EXPECT_TRUE(info().startsWith(QStringLiteral("Not Find same finger!  × \nTime used: ")))
            << info().toStdString();

        // The window closes before the module stops and before the devices are detached, so the
        // tool stops using the link while the module still answers.
        close();
        module->stop();
        tavr::detachAll();
        // A fresh library for the next shape.
        std::filesystem::remove_all(folder.path().toStdString() + "/IMG_Enroll");
    }
}

TEST_F(Library, DeleteEmptyAndCountKeepListAndModuleInStep) {
    // First bytes 10, 11 and 12 keep the three templates distinct for ByteEngine.
    open({}, true);
    setProfile(0, 2, 2);
    for (int id : {0, 1, 2})
        enroll(byteFinger(std::uint8_t(10 + id)), id);
    ASSERT_EQ(rows(), (std::vector<int>{0, 1, 2}));

    // A second read, this time from the module's index table, must list the same FingerIDs as the
    // list built during enrollment.
    w->templates().RefreshTemplateList(); // the same rows from the index table
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2}));

    // Delete with nothing selected refuses before any question is asked.
    run(2012);
    EXPECT_EQ(info(), "Please select the template first. ");
    select(1);
    // No at the confirmation leaves both the list and the module unchanged.
    prompts.answer(ui::Answer::No);
    run(2012);
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2}));
    // With no answer queued the confirmation goes through, as the expected rows and the now empty
    // page 1 show.
    run(2012);
    EXPECT_EQ(prompts.messages().back(), "Do you really want to delete the user?");
    EXPECT_EQ(info(), "Delete the address success!  (FingerID=1)");
    EXPECT_EQ(rows(), (std::vector<int>{0, 2}));
    EXPECT_FALSE(module->templateAt(1));
    // A delete leaves no selection behind, so nSelFingerID returns to -1.
    EXPECT_EQ(w->templates().nSelFingerID.load(), -1);

    // Button 2018 counts the templates the module holds: 2 after one of three is deleted.
    run(2018);
    EXPECT_EQ(info(), "Valid template number: 2");

    // Clear all is run with a row selected, to show the selection does not survive the clear.
    select(1);
    run(2013);
    EXPECT_EQ(prompts.messages().back(), "Do you really want to clear all user?");
    EXPECT_EQ(info(), "Success to clear!");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(module->templateCount(), 0);
    EXPECT_EQ(ops::UserAddress().load(), 0);
    // No row is left, so nothing is selected: a match asks for a selection
    // instead of matching against a template that is gone.
    EXPECT_EQ(w->templates().nSelFingerID.load(), -1);
    run(2008);
    EXPECT_EQ(info(), "Please select the template first. ");
}

// The row the operations act on is always the highlighted one, however the
// highlight moved; where nothing is highlighted nothing is selected.
TEST_F(Library, SelectionFollowsTheHighlightThroughKeysAndDeletes) {
    open({}, true);
    setProfile(0, 2, 2);
    // First bytes 11 to 14 keep FingerIDs 1 to 4 distinct; FingerID 0 is enrolled later with byte
    // 10.
    for (int id : {1, 2, 3, 4})
        enroll(byteFinger(std::uint8_t(10 + id)), id);
    ASSERT_EQ(rows(), (std::vector<int>{1, 2, 3, 4}));
    // Table row numbers of the highlight, as opposed to selected(), the FingerID the tool records.
    const auto highlighted = [this] {
        std::vector<int> rows;
        for (const QModelIndex& index : list().selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    };
    const auto selected = [this] { return w->templates().nSelFingerID.load(); };

    // Row 0 by mouse, then two steps down by the keyboard.
    list().setFocus();
    // A click on row 0, which holds FingerID 1, through the viewport, as a mouse would send it.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {},
                      list().visualRect(list().model()->index(0, 0)).center());
    EXPECT_EQ(selected(), 1);
    // Two Down keys move the highlight to row 2, which holds FingerID 3, and the tool follows
    // without a click.
    QTest::keyClick(&list(), Qt::Key_Down);
    QTest::keyClick(&list(), Qt::Key_Down);
    ASSERT_EQ(highlighted(), std::vector<int>{2});
    EXPECT_EQ(selected(), 3);

    // A row enrolled above it keeps the selection on the same template.
    enroll(byteFinger(10), 0);
    ASSERT_EQ(rows(), (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(highlighted(), std::vector<int>{3});
    EXPECT_EQ(selected(), 3);
    EXPECT_EQ(w->templates().nSelItem.load(), 3);

    // Match compares with the highlighted template.
    module->setFingerSource(byteFinger(13));
    run(2008);
    EXPECT_TRUE(info().startsWith("Pass!")) << info().toStdString();

    // A delete in the middle removes the highlighted template and leaves no
    // highlight behind.
    run(2012);
    EXPECT_EQ(info(), "Delete the address success!  (FingerID=3)");
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2, 4}));
    EXPECT_TRUE(module->templateAt(1));
    EXPECT_FALSE(module->templateAt(3));
    EXPECT_TRUE(highlighted().empty());
    EXPECT_FALSE(list().currentIndex().isValid());
    EXPECT_EQ(selected(), -1);
    run(2008);
    EXPECT_EQ(info(), "Please select the template first. ");

    // The keyboard alone: Down from nothing highlights the first row, Ctrl+End the last.
    list().setFocus();
    // From no current index, Down highlights row 0, and the tool records that row's FingerID 0.
    QTest::keyClick(&list(), Qt::Key_Down);
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    EXPECT_EQ(selected(), 0);
    // Ctrl+End jumps to the last row, row 3, which holds FingerID 4.
    QTest::keyClick(&list(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(highlighted(), std::vector<int>{3});
    EXPECT_EQ(selected(), 4);
    // A delete at the end of the list.
    run(2012);
    EXPECT_EQ(info(), "Delete the address success!  (FingerID=4)");
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(highlighted().empty());
    EXPECT_EQ(selected(), -1);

    // A refresh leaves nothing highlighted either.
    select(1);
    EXPECT_EQ(selected(), 1);
    // A refresh rebuilds the rows and drops the selection even though FingerID 1 is still listed.
    w->templates().RefreshTemplateList();
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(highlighted().empty());
    EXPECT_EQ(selected(), -1);
}

TEST_F(Library, UsedIdFileStandsInForTheIndexTableOfSmallLibraries) {
    {
        // The file is written before open(), so it is already there when the window reads the
        // list.
        std::ofstream file(path("FGTemplate.dat"), std::ios::binary);
        file.write("\x00\x03\x00\x09\x01", 5); // two records and an odd byte
    }
    module::ModuleConfig config;
    // With this capacity and the file present, the list comes from the file, as the expected rows
    // 3 and 9 show; each two-byte record gives one FingerID.
    config.capacity = 888;
    open(config, true);
    setProfile(0, 2, 2);
    EXPECT_EQ(rows(), (std::vector<int>{3, 9}));

    enroll(byteFinger(5), 5);
    // FingerID 5 is listed after 9, not sorted in.
    EXPECT_EQ(rows(), (std::vector<int>{3, 9, 5})); // row 5 is past the end: appended
    std::ifstream in(path("FGTemplate.dat"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The two bytes for 5 are appended after the odd fifth byte; the existing bytes are kept as
    // they were, not realigned.
    EXPECT_EQ(bytes, std::string("\x00\x03\x00\x09\x01\x00\x05", 7));

    // Row 2 holds FingerID 5; deleting it removes only its record from the file.
    select(2);
    run(2012);
    EXPECT_EQ(ops::ReadUsedIds(path("FGTemplate.dat")), (std::vector<int>{3, 9}));
    // Clear all keeps the file but leaves it empty, which is why the size is expected to be 0.
    run(2013);
    EXPECT_TRUE(platform::fileExists(path("FGTemplate.dat")));
    EXPECT_TRUE(ops::ReadUsedIds(path("FGTemplate.dat")).empty());
    // The error_code overload reports a missing file through ec instead of throwing.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(path("FGTemplate.dat"), ec), 0u);
}

TEST_F(Library, OverwriteQuestionAndKeepOverwrite) {
    open({}, true);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);

    // Kept overwrite: no question, no second row.
    w->controlAs<QCheckBox>(1059)->setChecked(true);
    enroll(byteFinger(2), 0);
    EXPECT_EQ(rows(), (std::vector<int>{0}));
    EXPECT_TRUE(prompts.messages().isEmpty());
    EXPECT_EQ(info(), shown("Success to enroll!\r\nFingerID = 0.\t"));

    // Asked: No, then Cancel in the address dialog ends the worker quietly.
    w->controlAs<QCheckBox>(1059)->setChecked(false);
    // Steps are consumed in the order things open: the address dialog takes 0, the overwrite
    // question takes No, and the address dialog that opens again takes Cancel.
    prompts.answer(ui::Answer::No);
    prompts.answerDialog(typeNumber(0));
    prompts.answerDialog(pressCancel());
    // A marker text: if the cancelled worker showed anything, info() would no longer read
    // "before".
    w->ShowInfo(QStringLiteral("before"), true);
    run(2006);
    EXPECT_EQ(
        prompts.messages(),
        QStringList{"Start Enroll! FingerID=0\nThe address has user! do you want to overwrite?"});
    EXPECT_EQ(info(), "before");
    // Zero pending steps proves both address dialogs opened and used their queued answers.
    EXPECT_EQ(prompts.pendingDialogSteps(), 0u);
    EXPECT_TRUE(w->control(2006)->isEnabled());
}

TEST_F(Library, MatchPassesFromScore50AndDeniesBelow) {
    open({}, true);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);
    run(2008);
    EXPECT_EQ(info(), "Please select the template first. ");
    select(0);
    // With limit 0 the module reports even low scores, so the cases below test the tool's own pass
    // mark.
    byteEngine->limit = 0; // the module reports every score; the tool judges it
    const QRegularExpression time(QStringLiteral("Time used: \\d+ ms"));
    struct Case {
        std::uint8_t finger;
        int score;
        const char* text;
        bool ok;
    };
    // Scores 49 and 50 on the same finger put the pass mark at 50 inclusive; finger 2 against
    // template byte 1 scores 10 whatever hitScore is.
    const Case cases[] = {
        {1, 49, "Deny!   FingerID=0\nTime used: T ms\nScore: 49", false},
        {1, 50, "Pass!   FingerID=0\nTime used: T ms\nScore: 50", true},
        {2, 200, "Deny!   FingerID=0\nTime used: T ms\nScore: 10", false},
    };
    for (const Case& c : cases) {
        byteEngine->hitScore = c.score;
        module->setFingerSource(byteFinger(c.finger));
        run(2008);
        // The regex turns the measured milliseconds into T so the whole text can be compared.
        EXPECT_EQ(info().replace(time, QStringLiteral("Time used: T ms")), c.text);
        EXPECT_EQ(w->bLastResultOk.load(), c.ok);
    }
    // The selection is checked before the worker starts; a change after the
    // press does not reach the running match.
    byteEngine->hitScore = 200;
    module->setFingerSource(byteFinger(1));
    // The selection is cleared after the click but before the worker ends; the expected Pass with
    // FingerID 0 shows the worker kept the FingerID it read at the start.
    click(2008);
    w->templates().ClearSelection();
    ASSERT_TRUE(waitIdle(5000));
    EXPECT_EQ(info().replace(time, QStringLiteral("Time used: T ms")),
              "Pass!   FingerID=0\nTime used: T ms\nScore: 200");
}

TEST_F(Library, MatchOfRealFingersPassesTheSameAndDeniesAnother) {
    // No ByteEngine here: the module's own fingerprint engine scores the images.
    open();
    setProfile(0, 2, 2);
    const auto finger = module::syntheticFinger(4);
    enroll(finger, 0);
    select(0);
    module->setFingerSource(finger); // a new impression
    run(2008);
    EXPECT_TRUE(info().startsWith("Pass!   FingerID=0\n")) << info().toStdString();
    module->setFingerSource(module::syntheticFinger(5));
    run(2008);
    EXPECT_TRUE(info().startsWith("Deny!   FingerID=0\n")) << info().toStdString();
}

TEST_F(Library, ContinuousSearchCountsPerFingerAndWritesTheFalseRejectRecord) {
    open({}, true);
    setProfile(0, 2, 2);
    // A reference into the window's options, so these settings take effect on the next continuous
    // search without reopening.
    app::SensorOptions& o = w->typeConfig.options;
    o.bSaveSCharMB = 1;
    o.bSaveSCharX = 1;
    o.bSearchCntEx = 1;
    o.bJudgeID_RT = 1;
    o.bCkTakeOfFinger = 0;
    enroll(byteFinger(1), 0);
    enroll(byteFinger(2), 1);
    // Switches the window's controls on, among them checkbox 1083, the box that turns the
    // continuous search counting on.
    w->EnableControls(true, true, true);
    w->controlAs<QCheckBox>(1083)->setChecked(true);

    module->setFingerSource(byteFinger(2));
    // Only titles shown after this point are compared, since the enrollments already opened
    // address dialogs.
    const qsizetype titlesBefore = prompts.dialogTitles().size();
    // The first dialog sets 2 searches per finger.
    prompts.answerDialog(typeNumber(2)); // searches per finger
    prompts.answerDialog(onDialog<ui::TemplateDialog>([](ui::TemplateDialog& d) {
        EXPECT_EQ(d.caption(1058), "0");            // the proposed expected FingerID ...
        d.controlAs<QLineEdit>(1058)->setText("1"); // ... corrected before the first search
        d.controlAs<QAbstractButton>(1)->click();
    }));
    // Cancel at the address dialog for the next finger ends the run after this finger's two
    // searches.
    prompts.answerDialog(pressCancel()); // the next finger's expected FingerID: stop
    run(2010);
    ASSERT_EQ(prompts.pendingDialogSteps(), 0u);
    EXPECT_EQ(prompts.dialogTitles().mid(titlesBefore),
              (QStringList{"连续搜索计数设置", "User Address", "User Address"}));
    EXPECT_EQ(prompts.messages(), QStringList{"此手指搜索次数已满，请换手指"});
    // Two searches of 2, both found: nAll=2, nSucc=2, 100 percent.
    EXPECT_EQ(w->caption(1081), "当前采集：2 / 2\n总  计：nAll=2, nSucc=2\n识别率: 100.000000%");
    EXPECT_EQ(ops::Searches().nFingerSearchCnt.load(), 0);
    // The proposal for the next finger is the corrected FingerID 1 plus one.
    EXPECT_EQ(ops::Searches().nExpectFingerID.load(), 2); // proposed for the next finger

    std::string index;
    ASSERT_TRUE(platform::readGbkText(path("T_Finger/Index.txt"), index));
    // The search time varies from run to run, so it is replaced by T before comparing the whole
    // record.
    index = QString::fromStdString(index)
                .replace(QRegularExpression(QStringLiteral("用时: \\d+ 毫秒")), "用时: T 毫秒")
                .toStdString();
    EXPECT_EQ(index, "0010050:(2/1) 搜索到手指! FingerID=1, 用时: T 毫秒, 得分: 200\r\n"
                     "0010051:(2/2) 搜索到手指! FingerID=1, 用时: T 毫秒, 得分: 200\r\n"
                     "// 手指测试2次, 搜索结果 FgID:1(2 次), 未搜索到(0 次).//\r\n\r\n");
    // With bSaveSCharMB and bSaveSCharX set, the first search also leaves the image, a .dat and a
    // .mb file under its record number.
    for (const char* copy : {"T_Finger/0010050.bmp", "T_Finger/0010050.dat", "T_Finger/0010050.mb"})
        EXPECT_TRUE(platform::fileExists(path(copy))) << copy;
    // The found template, as the module holds it.
    std::ifstream mb(path("T_Finger/0010051.mb"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(mb), std::istreambuf_iterator<char>()};
    // The .mb file holds as many bytes as the module's template for FingerID 1.
    EXPECT_EQ(bytes.size(), module->templateAt(1)->size());

    // "归零" restarts the totals; a third finger is not found and counts as a miss.
    module->setFingerSource(byteFinger(3));
    // Steps for the second run: the counting dialog, which still shows 2, has its reset button
    // 2001 pressed and FingerID 1 set, then 5 is typed into the next dialog and Cancel ends the
    // run.
    prompts.answerDialog(onDialog<ui::TemplateDialog>([](ui::TemplateDialog& d) {
        EXPECT_EQ(d.caption(1082), "2");
        d.controlAs<QAbstractButton>(2001)->click();
        d.controlAs<QLineEdit>(1058)->setText("1");
        d.controlAs<QAbstractButton>(1)->click();
    }));
    prompts.answerDialog(typeNumber(5));
    prompts.answerDialog(pressCancel());
    run(2010);
    // After the reset the totals count only this run: one search, no success.
    EXPECT_EQ(w->caption(1081), "当前采集：1 / 1\n总  计：nAll=1, nSucc=0\n识别率: 0.000000%");
}

TEST_F(Library, MismatchBoxStopsOrContinuesTheSearch) {
    open({}, true);
    setProfile(0, 2, 2);
    // bJudgeID_RT makes the tool compare the found FingerID with the expected one after each
    // search.
    w->typeConfig.options.bSaveSCharMB = 1;
    w->typeConfig.options.bJudgeID_RT = 1;
    enroll(byteFinger(1), 0);
    w->EnableControls(true, true, true);
    w->controlAs<QCheckBox>(1083)->setChecked(true);
    module->setFingerSource(byteFinger(1));
    // Ok and Cancel in the mismatch box; the box must look the same either way, and only Ok leads
    // on to another address dialog.
    for (ui::Answer answer : {ui::Answer::Ok, ui::Answer::Cancel}) {
        prompts.clear();
        prompts.answer(answer);
        // Expected FingerID 5, while finger byte 1 finds FingerID 0, so the mismatch box must
        // appear.
        prompts.answerDialog(typeNumber(5));
        // Only Ok goes on to ask for the next finger's FingerID, which needs its own Cancel; after
        // Cancel in the box no further dialog opens, and the zero pending steps show neither case
        // leaves an answer unused.
        if (answer == ui::Answer::Ok)
            prompts.answerDialog(pressCancel()); // next expected FingerID: stop
        run(2010);
        ASSERT_FALSE(prompts.shown().empty());
        const auto box = prompts.shown().front();
        EXPECT_EQ(box.caption, "温馨提示");
        EXPECT_EQ(box.buttons, ui::MessageButtons::OkCancel);
        EXPECT_EQ(box.text,
                  "预设FingerID与搜索到的FingerID不一致!\n(预设FgID=5, 搜索FgID=0).\n\n"
                  "请确认预设ID是否输入正确，或是发生了认假?\n按OK继续操作，按Cancel退出搜索.");
        EXPECT_EQ(prompts.pendingDialogSteps(), 0u);
    }
}

TEST_F(Library, EmptyListRefusesTheContinuousSearch) {
    open({}, true);
    // No enrollment first, so the list is empty and the search refuses before asking for anything.
    run(2010);
    EXPECT_EQ(info(), "The fingerprint Templates is empty. ");
    EXPECT_EQ(prompts.messages(), QStringList{"The fingerprint Templates is empty. "});
}

TEST_F(Library, EveryWorkerEndsOnCancel) {
    open({}, true);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);
    select(0);
    // With auto press off and the finger lifted, each worker stops at its finger prompt until it
    // is cancelled.
    module->setAutoPress(false);
    module->liftFinger();
    struct Case {
        int button;
        bool userAddress;
        const char* text; // what the pane shows afterwards
    };
    // Only the two enrollment buttons ask for a FingerID first, so only they need a typed address.
    const Case cases[] = {
        {2006, true, "The operation was canceled."},
        {2007, true, "The operation was canceled."},
        {2009, false, "The operation was canceled."},
        {2008, false, nullptr}, // the match shows its last poll's text instead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        if (c.userAddress)
            prompts.answerDialog(typeNumber(3));
        click(c.button);
        // Cancelled while it waits for a finger.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return info().contains("Please put your finger"); }, 5000));
        ops::OnCancelOperation(*w);
        ASSERT_TRUE(waitIdle(5000));
        // For the match the expected text is the library's message for error code 2.
        EXPECT_EQ(info(), c.text ? QString::fromUtf8(c.text) : QString::fromUtf8(PSErr2Str(2)));
        // After each cancel the button must be usable again for the next case.
        EXPECT_TRUE(w->control(c.button)->isEnabled());
    }
}

TEST_F(Library, NumberDialogsRefuseBadValuesAndStayOpen) {
    struct Case {
        QString typed;
        QString message;
    };
    const Case cases[] = {
        {"abc", "请输入一个正整数。"},
        {"100000", "请输入一个 0 至 99999 之间的整数。"},
    };
    for (const Case& c : cases) {
        prompts.clear();
        // Built directly, with no window, and a starting FingerID of 7 that a refused value must
        // leave in place.
        ops::CDlgUser dialog(7);
        dialog.controlAs<QLineEdit>(1058)->setText(c.typed);
        dialog.controlAs<QAbstractButton>(1)->click();
        EXPECT_EQ(prompts.messages(), QStringList{c.message});
        // Result 0 means the dialog neither accepted nor rejected: it stays open after the
        // message.
        EXPECT_EQ(dialog.result(), 0); // still open
        EXPECT_EQ(dialog.fingerId(), 7u);
    }
    prompts.clear();
    // A count dialog made with limit 10 and count 4; zero is refused, and 100000 is accepted even
    // though the FingerID dialog refuses it.
    ops::CDlgSCntEx count(10, 4);
    count.controlAs<QLineEdit>(1058)->setText("0");
    count.controlAs<QAbstractButton>(1)->click();
    EXPECT_EQ(prompts.messages(), QStringList{"次数设定异常!\n请重新设置!"});
    count.controlAs<QLineEdit>(1058)->setText("100000");
    count.controlAs<QAbstractButton>(1)->click();
    EXPECT_EQ(count.result(), int(QDialog::Accepted));
    EXPECT_EQ(count.limit(), 100000u);
    // Accepting changes only the limit; the count given at construction is kept.
    EXPECT_EQ(count.count(), 4);
}

TEST_F(Library, HeldFingerIsSearchedOnceAndACountedRunEndsAfterItsSearches) {
    open({}, true);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);
    app::SensorOptions& o = w->typeConfig.options;
    // These options make the worker wait for the finger to lift between searches, pause one unit
    // between images, and end the run after two searches.
    o.bCkTakeOfFinger = 1;
    o.nSeachImgSleep = 1;
    o.nSearchCntNum = 2;
    // A global flag, so it is switched back off at the end of the test.
    ops::Flags().searchTally = true;
    module->setAutoPress(false);
    // A held finger: without auto press it stays on the sensor until liftFinger().
    module->placeFinger(byteFinger(1));
    app::OpenConsole();
    click(2010);
    // The finger stays: one search, then the worker waits for it to go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info().startsWith("Find same finger!"); }, 5000));
    // A pause in which a worker that did not wait for the lift would search again; the count below
    // must still be 1.
    QTest::qWait(100);
    // Counts the PSSearch lines in the console, one for each search command.
    const auto searches = [] {
        const std::string text = app::ConsoleText();
        int n = 0;
        for (auto at = text.find("PSSearch"); at != std::string::npos;
             at = text.find("PSSearch", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(searches(), 1);
    // Lifted, then another finger (a miss): automatic presses show the lift first.
    module->liftFinger();
    module->setFingerSource(byteFinger(2));
    module->setAutoPress(true);
    // The run ends on its own once its two searches are done; no cancel is sent.
    ASSERT_TRUE(waitIdle(5000));
    ops::Flags().searchTally = false;
    app::CloseConsole();
    EXPECT_EQ(info(), "Succ : 1   Failed : 1");
}

TEST_F(Library, MissTextsTellResidueFromAnUnknownFinger) {
    open({}, true);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);
    module->setFingerSource(byteFinger(9));
    w->typeConfig.options.bReFinger = 1;
    // With a miss time this high every miss is judged too fast and the tool asks for another
    // finger rather than reporting not found.
    w->typeConfig.options.nSpTime = 100000; // every miss is "too fast"
    run(2009);
    EXPECT_EQ(info(), "Please take another finger to sensor...");
    EXPECT_FALSE(w->bLastResultOk.load());
    // -1 turns the too-fast judgement off, so the same miss now gives the ordinary not-found text.
    w->typeConfig.options.nSpTime = -1;
    run(2009);
    EXPECT_TRUE(info().startsWith("Not Find same finger!  × \nTime used: "))
        << info().toStdString();
    // rfind(text, 0) == 0 is a starts-with test; the record gives the module's return code 9.
    EXPECT_EQ(ops::Searches().SearchResult().rfind("未搜索到手指. ret=9, 用时: ", 0), 0u);
}

TEST_F(Library, ContinuousEnrollmentGoesOnAtTheNextFingerIdWithATip) {
    open({}, true);
    setProfile(0, 2, 2);
    module->setFingerSource(byteFinger(1));
    // The series starts at FingerID 4; the same finger is enrolled at each new FingerID.
    prompts.answerDialog(typeNumber(4));
    click(2007);
    // Two templates show the series moved on past its first FingerID; the cancel then stops it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return module->templateCount() >= 2; }, 10000));
    ops::OnCancelOperation(*w);
    ASSERT_TRUE(waitIdle(5000));
    const QStringList tips = prompts.messages();
    ASSERT_GE(tips.size(), 1);
    // The first tip is the success text for FingerID 4.
    EXPECT_EQ(tips[0], shown("Success to enroll!\r\nFingerID = 4.\t"));
    const std::vector<int> listed = rows();
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[0], 4);
    EXPECT_EQ(listed[1], 5);
}

TEST_F(Library, ChineseTextsOfEnrollSearchCountAndDelete) {
    // The same operations in the Chinese texts; the address dialog title changes as well.
    open({}, true, app::kChineseLanguage);
    setProfile(0, 2, 2);
    enroll(byteFinger(1), 0);
    EXPECT_EQ(info(), shown("用户添加成功!\r\nFingerID = 0.\t"));
    EXPECT_EQ(prompts.dialogTitles(), QStringList{"设置用户地址"});
    run(2009);
    EXPECT_TRUE(info().startsWith(shown("找到相同手指! √  FingerID=0\r\n用时: ")))
        << info().toStdString();
    // The search record starts with the found FingerID and the time.
    EXPECT_EQ(ops::Searches().SearchResult().rfind("搜索到手指! FingerID=0, 用时: ", 0), 0u);
    run(2018);
    EXPECT_EQ(info(), "有效模板个数为 1 个!");
    select(0);
    run(2012);
    EXPECT_EQ(prompts.messages().back(), "你确实要删除指定的用户吗?");
    EXPECT_EQ(info(), "删除指定地址成功!  (FingerID=0)");
    run(2008);
    // The match without a selection shows the Chinese refusal, which differs in form from the
    // English one.
    EXPECT_EQ(info(), "先请选定要比对的模板! ×");
}

// --- module-driven enrollment and identification ---------------------------------

namespace {

// Everything the information pane showed while logging was on, in order.
QString loggedTexts(const QTemporaryDir& driveC) {
    // Reads every file in the temp folder; directory_iterator throws if the folder does not exist,
    // so logging must have been on.
    QString all;
    const std::filesystem::path folder =
        std::filesystem::path(driveC.path().toStdString()) / "temp";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // Directory order is unspecified, so the files are sorted by path and read in name order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string text;
        platform::readGbkText(file.string(), text);
        all += QString::fromStdString(text);
    }
    return all;
}

// True when every text occurs in `log`, each after the one before.
::testing::AssertionResult inOrder(const QString& log, const QStringList& texts) {
    // Each search starts after the end of the previous match, so one occurrence cannot satisfy two
    // entries.
    qsizetype at = 0;
    for (const QString& text : texts) {
        const qsizetype found = log.indexOf(text, at);
        // The message gives the missing text, where the search started and the whole log.
        if (found < 0)
            return ::testing::AssertionFailure()
                   << "\"" << text.toStdString() << "\" missing after position " << at << " in\n"
                   << log.toStdString();
        at = found + text.size();
    }
    // Returned as an AssertionResult, so EXPECT_FALSE(inOrder(...)) can assert that a sequence
    // does not occur.
    return ::testing::AssertionSuccess();
}

// A sensor that takes 40 ms for an image, so every step lasts long enough to
// be polled.
class SlowSensor final : public module::FingerSource {
public:
    explicit SlowSensor(std::shared_ptr<module::FingerSource> finger)
        : finger_(std::move(finger)) {}
    // std::this_thread::sleep_for is a real sleep, not affected by the test clock's sleep setting.
    std::optional<fingerprint::Image> capture(int width, int height) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return finger_->capture(width, height);
    }

private:
    std::shared_ptr<module::FingerSource> finger_;
};

// A byteFinger image behind the 40 ms delay.
std::shared_ptr<module::FingerSource> slowFinger(std::uint8_t id) {
    return std::make_shared<SlowSensor>(byteFinger(id));
}

class AutoOperations : public Library {
protected:
    // Logging is switched on here so every text the pane shows also lands in the temp folder for
    // loggedTexts.
    void SetUp() override {
        Library::SetUp();
        // Real sleeps of at most 5 ms: the status poller's pauses keep their
        // order against the module's steps.
        clock.setSleeps(TestClock::Sleeps::Short);
        app::SetLoggingEnabled(true);
    }
    // The window with the module open and the automatic mode switched on by its key.
    void openAutomatic() {
        open({}, true);
        setProfile(0, 2, 2);
        // Ctrl+Alt+5 turns on automatic mode, which shows as the new caption of button 2006.
        QTest::keyClick(w.get(), Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
        ASSERT_EQ(w->caption(2006), "自动注册");
    }
    void TearDown() override {
        // Logging and autoMode are global, so they are switched off after the window is gone,
        // ready for the next test.
        Library::TearDown();
        app::SetLoggingEnabled(false);
        ops::Flags().autoMode = 0;
    }
    // The counter for instruction 0x30, the instruction counted as a cancel.
    int cancelsSent() const { return commandsSent->sent[0x30].load(); }
};

} // namespace

// StatusPollSteps is fed status and parameter pairs directly, with no device; each pair gives an
// optional text and whether polling goes on.
TEST(StatusPoll, TextsAndEndOfEachStatus) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> statuses; // status, parameter
        QStringList texts;
        int polled; // answers read before the poller ended (all: it goes on)
    };
    // The parameter gives the press number: status 1 with parameter 1 shows "1." and with
    // parameter 2 shows "2."; status 255 shows no text.
    const Case cases[] = {
        {"enrollment steps",
         {{255, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {5, 2}, {6, 2}, {16, 2}},
         {"指令检测中...", "1.请放手指...", "1.请拿开手指!", "合并存储中...", "2.请放手指...",
          "合并存储中...", "合并存储中..."},
         10},
        {"search and cancel", {{21, 0}, {22, 0}, {16, 0}}, {"搜索中...", "取消操作中..."}, 3},
        {"eighth busy answer, not in a row",
         {{255, 0},
          {255, 0},
          {1, 1},
          {255, 0},
          {255, 0},
          {255, 0},
          {255, 0},
          {255, 0},
          {255, 0},
          {0, 0}},
         {"1.请放手指..."},
         9},
        {"seven busy answers go on", std::vector<std::pair<int, int>>(7, {255, 0}), {}, 7},
        {"unknown status", {{0, 0}, {7, 0}, {0, 0}}, {"指令检测中..."}, 2},
        {"library failure", {{PS_ERR_BAD_HANDLE, 0}, {0, 0}}, {}, 1},
        // The previous call's end report, before this call has begun.
        {"stale end first", {{16, 0}, {255, 0}, {1, 1}, {16, 1}}, {"1.请放手指..."}, 4},
    };
    // In the eighth-busy case the busy answers are 2, then 6 after one other status; the eighth,
    // at poll 9, ends polling, so busy answers add up rather than counting only a run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops::StatusPollSteps steps;
        QStringList texts;
        int polled = 0;
        // Seven busy answers never end polling, so all seven are read; a library error ends at the
        // first poll, and an unknown status ends at the poll that reads it.
        for (auto [status, param] : c.statuses) {
            // The answer that ends polling is still counted, so polled includes it.
            ++polled;
            const auto action = steps.next(status, param);
            if (!action.text.isEmpty())
                texts << action.text;
            if (!action.goOn)
                break;
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(polled, c.polled);
    }
}

TEST_F(AutoOperations, EnrollOverwriteSearchAndOneToOne) {
    openAutomatic();
    module->setFingerSource(slowFinger(1));

    // FingerID 3 is typed into the address dialog; the automatic enrollment then runs on the
    // module.
    prompts.answerDialog(typeNumber(3));
    run(2006);
    const QString enrolled = QStringLiteral("录入成功！nFingerID=3");
    EXPECT_TRUE(inOrder(loggedTexts(driveC),
                        {"指纹录入中...", "1.请放手指...", "2.请放手指...", enrolled}));
    // Each step is shown with its own press number, never the one before.
    EXPECT_FALSE(loggedTexts(driveC).contains(QStringLiteral("0.请放手指")));
    // The lift text is never followed by a put text for the same press number.
    EXPECT_FALSE(inOrder(loggedTexts(driveC), {"1.请拿开手指!", "1.请放手指..."}));
    EXPECT_EQ(info(), enrolled) << "the result is shown last";
    EXPECT_EQ(rows(), (std::vector<int>{3}));
    // After FingerID 3 the tool proposes 4.
    EXPECT_EQ(ops::UserAddress().load(), 4) << "the next one is proposed";
    EXPECT_EQ(ops::nAutoOpState.load(), 0);
    // After the worker ends, the automatic state is 0 and no device is held.
    EXPECT_EQ(ops::hAutoOpDevice.load(), nullptr);

    // Over the listed FingerID with 1059: the module is allowed to overwrite
    // (it refuses an occupied page otherwise), no second row.
    w->controlAs<QCheckBox>(1059)->setChecked(true);
    prompts.answerDialog(typeNumber(3));
    run(2006);
    EXPECT_EQ(info(), enrolled);
    EXPECT_EQ(rows(), (std::vector<int>{3}));
    EXPECT_TRUE(prompts.messages().isEmpty());

    // A failed enrollment keeps the proposed FingerID.
    module->injectFault({module::FaultKind::Code, 0x26, 1, 0x31});
    // A failed enrollment leaves the proposed FingerID at 4 and adds no row.
    prompts.answerDialog(typeNumber(4));
    run(2006);
    EXPECT_EQ(info(), "录入失败! ErrCode=0x26");
    EXPECT_EQ(ops::UserAddress().load(), 4);
    EXPECT_EQ(rows(), (std::vector<int>{3}));

    // Nothing selected: a search of the library.
    list().clearSelection();
    w->templates().ClearSelection();
    run(2009);
    EXPECT_TRUE(inOrder(loggedTexts(driveC),
                        {"指纹搜索中...", "1.请放手指...", "搜索成功! nID=3, Score=200"}));
    EXPECT_EQ(info(), "搜索成功! nID=3, Score=200");

    // A selected row: one-to-one against it, passing and failing.
    select(0);
    run(2009);
    EXPECT_TRUE(
        inOrder(loggedTexts(driveC), {"指纹1:1比对中...", "1:1比对成功! nID=3, Score=200"}));
    EXPECT_EQ(info(), "1:1比对成功! nID=3, Score=200");
    // Finger byte 2 against template byte 1 fails with module error 0x8.
    module->setFingerSource(slowFinger(2));
    run(2009);
    EXPECT_EQ(info(), "1:1比对失败! nID=3, ErrCode=0x8");
    EXPECT_EQ(rows(), (std::vector<int>{3}));
}

TEST_F(AutoOperations, CancelDuringIdentificationSendsOneCancelAndShowsTheFailure) {
    openAutomatic();
    enroll(byteFinger(1), 0);
    module->setAutoPress(false);
    module->liftFinger();

    click(2009);
    // Waiting for the first put-finger text makes sure the module is already waiting when cancel
    // is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info() == "1.请放手指..."; }, 5000));
    EXPECT_EQ(cancelsSent(), 0);
    // Button 2001 is the window's cancel while automatic identification runs.
    click(2001);
    ASSERT_TRUE(waitIdle(5000));
    // Exactly one 0x30 instruction, so the cancel is sent once, not again on each poll.
    EXPECT_EQ(cancelsSent(), 1);
    EXPECT_TRUE(inOrder(loggedTexts(driveC), {"1.请放手指...", "The operation was canceled.",
                                              "搜索失败! ErrCode=0x22"}));
    EXPECT_EQ(info(), "搜索失败! ErrCode=0x22");
    EXPECT_TRUE(w->control(2009)->isEnabled());

    // The module serves ordinary commands again.
    int count = -1;
    // A direct library call on the window's open device shows the module still answers after the
    // cancel.
    EXPECT_EQ(PSTemplateNum(device::OpenDevices(*w).at(0)->handle, 0xFFFFFFFF, &count), PS_OK);
    EXPECT_EQ(count, 1);
}

// A sensor profile of another size reaches the virtual module the window runs
// on: capture, enrollment and search work at that size, its image file goes
// back into the module, its templates travel out and in, and the module's
// information page and system parameters give the size.
TEST_F(Library, EverySensorSizeOfTheStandardProfilesWorksEndToEnd) {
    std::string error;
    // Installs the standard sensor profiles into the working folder, so the type list offers
    // profile 4.
    ASSERT_TRUE(app::InstallStandardTypeConfig(folder.path().toStdString(), error)) << error;
    const struct {
        int profile, width, height, sensorType;
    } sizes[] = {{0, 256, 288, 0}, {4, 192, 192, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        open();
        device::VirtualModules followed;
        followed.usb = module.get();
        // When the window applies a profile, followSensor resizes the module to the profile's
        // image size.
        followed.followSensor = [this](int width, int height) {
            module->setSensorSize(width, height);
        };
        device::SetVirtualModules(followed);
        auto* types = w->controlAs<QComboBox>(1076);
        ASSERT_GT(types->count(), size.profile);
        types->setCurrentIndex(size.profile);
        // setCurrentIndex does not emit activated; the emit runs the window's profile change as a
        // user choice would.
        emit types->activated(size.profile);
        EXPECT_EQ(module->sensorSize(), std::make_pair(size.width, size.height));
        const int pixels = size.width * size.height;

        w->fields.showImage = 1;
        w->PushValues();
        module->setFingerSource(module::syntheticFinger(4));
        run(2002);
        std::vector<std::uint8_t> bmp;
        ASSERT_TRUE(platform::readFileBytes(w->tempPaths.bmp, bmp)) << info().toStdString();
        // An 8-bit BMP has a 14-byte file header, a 40-byte info header and a 256-entry palette of
        // 4 bytes each, 1078 bytes in all; 256x288 gives 73728 + 1078 = 74806.
        EXPECT_EQ(bmp.size(), std::size_t(1078 + pixels)) << info().toStdString();

        const auto fingerA = module::syntheticFinger(1), fingerB = module::syntheticFinger(2);
        enroll(fingerA, 0);
        EXPECT_EQ(info(), shown("Success to enroll!\r\nFingerID = 0.\t"));
        enroll(fingerB, 1);
        EXPECT_EQ(info(), shown("Success to enroll!\r\nFingerID = 1.\t"));
        for (int id : {0, 1}) {
            module->setFingerSource(id == 0 ? fingerA : fingerB);
            run(2009);
            EXPECT_TRUE(info().startsWith(
                QStringLiteral("Find same finger! √  FingerID=%1\nTime used: ").arg(id)))
                << info().toStdString();
        }

        // The image file back into the module, a character made of it.
        std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
        int count = 0;
        // Reads the pixels back from the BMP the capture wrote; count is set to the pixel count of
        // the current size.
        ASSERT_EQ(PSGetImgDataFromBMP(handle, w->tempPaths.bmp.c_str(), image.data(), &count),
                  PS_OK);
        EXPECT_EQ(count, pixels);
        ASSERT_EQ(PSDownImage(handle, 0xFFFFFFFF, image.data(), count), PS_OK);
        // Buffer 1 gets a template from the downloaded image; the DownChar below then replaces it.
        EXPECT_EQ(PSGenChar(handle, 0xFFFFFFFF, 1), PS_OK);
        // A stored template out and in again, as the template files carry it.
        std::vector<unsigned char> templ(4096);
        // length goes in as the buffer's size, and PSUpChar is expected to set it to the
        // template's length.
        int length = int(templ.size());
        // Page 0 into buffer 2, up to the host, then down into buffer 1 and stored at page 7; page
        // 7 must equal page 0 byte for byte.
        ASSERT_EQ(PSLoadChar(handle, 0xFFFFFFFF, 2, 0), PS_OK);
        ASSERT_EQ(PSUpChar(handle, 0xFFFFFFFF, 2, templ.data(), &length), PS_OK);
        ASSERT_EQ(PSDownChar(handle, 0xFFFFFFFF, 1, templ.data(), length), PS_OK);
        EXPECT_EQ(PSStoreChar(handle, 0xFFFFFFFF, 1, 7), PS_OK);
        EXPECT_EQ(module->templateAt(7), module->templateAt(0));

        unsigned char page[512] = {};
        ASSERT_EQ(PSReadInfPage(handle, 0xFFFFFFFF, page), PS_OK);
        // From offset 68 the information page holds the size as text, width*height, read up to its
        // terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 68)),
                  std::to_string(size.width) + "*" + std::to_string(size.height));
        unsigned char parameters[16] = {};
        ASSERT_EQ(PSReadSysPara(handle, 0xFFFFFFFF, parameters), PS_OK);
        // Bytes 2 and 3 of the system parameters give the sensor type, high byte first.
        EXPECT_EQ(parameters[2] * 256 + parameters[3], size.sensorType);

        // The followed module is cleared before the window closes, so no profile change reaches a
        // module that is about to stop.
        device::SetVirtualModules({});
        close();
        module->stop();
        tavr::detachAll();
        std::filesystem::remove_all(folder.path().toStdString() + "/IMG_Enroll");
    }
    // The library's image size is global; it is set back to 256x288 for the tests that follow,
    // since the last profile was 192x192.
    PSSetImgSize(256, 288, 256 * 288);
}
