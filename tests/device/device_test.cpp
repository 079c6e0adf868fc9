// Opening, selecting and closing modules, and changing their parameters,
// through the main window against virtual modules.
#include "fixture.h"

#include "device/baud_scan.h"
#include "device/sensor_settings.h"
#include "device/virtual_modules.h"
#include "ops/enroll.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace dactyl;
using devtest::DeviceWindowTest;

namespace {

// Every failed opening shows this as its message box and as the start of the pane text; the tests
// then check that a reason follows it in the pane.
const QString kOpenFail =
    QStringLiteral("Open device Fail. ×\nPlease check the DevType, Address and Password!");

// A port with nothing attached: it takes every byte and never answers. Its
// reads wait until the test opens the gate, so a try lasts as long as the
// test needs it to.
struct Gate {
    // Guards open. SilentLink::read waits on changed while holding this lock, so release must set
    // open under the same lock or a waiting read could miss the wake-up.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Opens the gate: every read waiting now returns, and so does any read started later, until a
    // test sets open back to false.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The device library sees a port that accepts every command and never replies: writes always
// succeed and reads never deliver a byte.
class SilentLink final : public link::Link {
public:
    explicit SilentLink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    bool write(std::span<const std::uint8_t>) override { return true; }
    // Blocks until the gate opens or 20 seconds pass, whatever timeout the caller passes, and then
    // reports 0 bytes read. The test therefore decides when a try of the scan ends.
    std::ptrdiff_t read(std::span<std::uint8_t>, int) override {
        std::unique_lock lock(gate_->mutex);
        gate_->changed.wait_for(lock, std::chrono::seconds(20), [this] { return gate_->open; });
        return 0;
    }
    void discardInput() override {}
    // Only stores the rate so that baud() reports back what the scan set; nothing in this link
    // depends on it.
    void setBaud(int bitsPerSecond) override { baud_ = bitsPerSecond; }
    int baud() const override { return baud_; }
    void close() override {}
    bool isOpen() const override { return true; }
    link::LinkError error() const override { return link::LinkError::None; }

private:
    // Shared with the test and with every link the port factory makes, so one release ends the
    // read of whichever link is in use.
    std::shared_ptr<Gate> gate_;
    int baud_ = 9600;
};

} // namespace

// A USB module and a COM module are both attached; opening picks USB and fills the entry and the
// information pane from the module's page.
TEST_F(DeviceWindowTest, DetectionPrefersUsbAndShowsTheModule) {
    attachUsb();
    attachCom(7);
    window();
    // Button 1 opens the device that the kind, index, password and address controls describe.
    click(1);

    EXPECT_EQ(deviceNames(), QStringList{"USB_No.0"});
    EXPECT_EQ(combo(1040)->currentIndex(), device::kUsb);
    EXPECT_TRUE(info().startsWith(QStringLiteral("Open device USB_No.0 Success! √\nSensor Type:")))
        << info().toStdString();
    EXPECT_EQ(dlg->caption(1009), QStringLiteral(">Connecting to USB_No.0."));
    EXPECT_TRUE(
        dlg->caption(1008).startsWith(QStringLiteral("DataBaseSize: 1000\t\tScoreLevel: 3")))
        << dlg->caption(1008).toStdString();
    // The entry holds the module's default page: capacity 1000, packet index 2 and score level 3.
    // These are the same values the pane text shows.
    const device::DeviceEntry* entry = device::OpenDevices(*dlg).at(0);
    EXPECT_EQ(entry->capacity, 1000);
    EXPECT_EQ(entry->packetIndex, 2);
    EXPECT_EQ(entry->scoreLevel, 3);
    EXPECT_TRUE(dlg->isControlEnabled(2002));
    EXPECT_TRUE(dlg->isControlEnabled(2001));
    EXPECT_FALSE(dlg->isControlEnabled(1067)) << "baud is for serial devices";
}

TEST_F(DeviceWindowTest, ComModuleAt9600IsFoundByTheBaudScan) {
    // config(1) makes the module answer at 9600 * 1 = 9600, so the scan must reach that rate
    // before the opening succeeds.
    module::Module& m = attachCom(5, config(1));
    window();
    // Nothing on USB: the kind is detected as COM and the port is asked for.
    prompts.answerDialog(testsupport::choosePort(5));
    click(1);
    EXPECT_EQ(prompts.dialogTitles(), QStringList{"Open Device"});
    EXPECT_EQ(combo(1040)->currentIndex(), device::kCom);
    ASSERT_EQ(deviceNames(), QStringList{"Dev_COM5"}) << info().toStdString();
    const device::DeviceEntry* entry = device::OpenDevices(*dlg).at(0);
    // The multiple of the rate that was found: 9600 * 1 = 9600.
    EXPECT_EQ(entry->baudMultiple, 1);
    EXPECT_EQ(entry->port, 5);
    EXPECT_TRUE(access().comPortChosen);
    EXPECT_EQ(combo(1067)->currentIndex(), 0); // 9600 from the information page
    EXPECT_TRUE(dlg->isControlEnabled(1067));
    // The module keeps multiple 1, so the scan only matched the module's rate and wrote no new
    // one.
    EXPECT_EQ(m.parameters().baudMultiple, 1);

    // The port is not asked for again; the same name replaces the entry.
    click(1);
    // Still one dialog title after the second click, because the port chosen the first time is
    // reused.
    EXPECT_EQ(prompts.dialogTitles().size(), 1);
    EXPECT_EQ(deviceNames(), QStringList{"Dev_COM5"});
}

// The scan of a silent port keeps the window's event loop running: a busy
// cursor, a progress naming the port and the rate being tried, and a Cancel
// that ends the scan after the try in progress.
TEST_F(DeviceWindowTest, ScanOfASilentPortShowsItsProgressAndCancelStopsIt) {
    // Both are captured by the port factory. tries counts the links made, one for each rate tried,
    // and the progress callback reads it while the scan runs.
    auto gate = std::make_shared<Gate>();
    auto tries = std::make_shared<std::atomic<int>>(0);
    // COM7 is mapped to a factory that makes a new SilentLink on every opening of the port and
    // counts it.
    tavr::mapComPort(
        7,
        [gate, tries]() -> std::unique_ptr<link::Link> {
            ++*tries;
            return std::make_unique<SilentLink>(gate);
        },
        "silent");
    // The same scan runs under both interface languages. The gate is closed and the count set to
    // zero before each run, so the second run starts like the first.
    for (int language : {app::kChineseLanguage, app::kEnglishLanguage}) {
        SCOPED_TRACE(language);
        gate->open = false;
        *tries = 0;
        window(language);
        QString shown;
        bool busy = false;
        // Answered once the progress is up and the first rate is being tried.
        openCom(7, [&](QDialog& progress) {
            // Waits up to 10 seconds, keeping the event loop running, until the first link exists.
            // The label read next then belongs to a try that is already under way.
            ASSERT_TRUE(QTest::qWaitFor([&] { return *tries > 0; }, 10000));
            shown = progress.findChild<QLabel*>()->text();
            busy = QApplication::overrideCursor() &&
                   QApplication::overrideCursor()->shape() == Qt::BusyCursor;
            const auto buttons = progress.findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 1);
            EXPECT_EQ(buttons[0]->text(), language == app::kChineseLanguage ? "取消" : "Cancel");
            buttons[0]->click();
            gate->release(); // the try in progress ends unanswered
        });

        // The first rate tried is 57600, not 9600, and the label must equal the scan's own text
        // for port 7 at that rate.
        EXPECT_EQ(shown, device::BaudScanText(7, 57600, 1, 5));
        EXPECT_TRUE(shown.contains(QStringLiteral("COM7")) && shown.contains("57600"))
            << shown.toStdString();
        EXPECT_TRUE(busy);
        EXPECT_EQ(*tries, 1) << "no further rate is tried after Cancel";
        // The busy cursor has been taken down once the cancelled scan returns.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(deviceNames().isEmpty());
        EXPECT_TRUE(info().startsWith(kOpenFail)) << info().toStdString();
        // A cancelled scan leaves no port marked as chosen, so the next opening asks for the port
        // again.
        EXPECT_FALSE(access().comPortChosen);
    }
}

TEST_F(DeviceWindowTest, ComPortDialogListsPortsAndReturnsTheIndex) {
    attachCom(9);
    window();
    const QStringList lines = device::CDLGCOM::PortLines();
    ASSERT_FALSE(lines.isEmpty());
    // Exactly one line begins with "COM9 ": the line for the attached virtual module.
    EXPECT_TRUE(lines.filter(QRegularExpression(QStringLiteral("^COM9 "))).size() == 1)
        << lines.join('|').toStdString();

    device::CDLGCOM dialog(lines, dlg.get());
    auto* ports = dialog.controlAs<QComboBox>(1067);
    // Picks the line for COM9 by its position in the list, as a user would.
    ports->setCurrentIndex(static_cast<int>(lines.indexOf(lines.filter("COM9 ").first())));
    prompts.answerDialog(testsupport::pressOk());
    ASSERT_EQ(prompts.runDialog(dialog), QDialog::Accepted);
    EXPECT_EQ(dialog.result(), 8);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Open Device"));

    // With no port lines, the dialog ends rejected even though OK is pressed, and it shows exactly
    // the message checked below.
    device::CDLGCOM empty({}, dlg.get());
    prompts.answerDialog(testsupport::pressOk());
    EXPECT_EQ(prompts.runDialog(empty), QDialog::Rejected);
    EXPECT_EQ(prompts.messages().last(), QStringLiteral("当前无串口设备!"));
}

// The virtual module's port and the user address dialog's buttons speak the
// interface language.
TEST_F(DeviceWindowTest, PortListAndUserAddressDialogFollowTheInterfaceLanguage) {
    // Registers COM9 as a virtual module, so PortLines marks that port in the interface language.
    device::VirtualModules modules;
    modules.com = &attachCom(9);
    modules.comNumber = 9;
    device::SetVirtualModules(modules);
    // Each language has the port line it must list and the texts expected on the OK and Cancel
    // buttons.
    struct Case {
        int language;
        const char *port, *ok, *cancel;
    } cases[] = {
        {app::kChineseLanguage, "COM9  (虚拟模块)", "确定", "取消"},
        {app::kEnglishLanguage, "COM9  (virtual module)", "OK", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        window(c.language);
        const QStringList lines = device::CDLGCOM::PortLines();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.port))) << lines.join('|').toStdString();
        // Buttons 1 and 2 of the user address dialog carry the OK and Cancel texts.
        ops::CDlgUser user(0, dlg.get());
        EXPECT_EQ(user.caption(1), QString::fromUtf8(c.ok));
        EXPECT_EQ(user.caption(2), QString::fromUtf8(c.cancel));
    }
    // Clears the registration so that later tests see no virtual modules.
    device::SetVirtualModules({});
}

TEST_F(DeviceWindowTest, FailedOpeningsEndInTheFailurePathWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(DeviceWindowTest&)> setUp;
        int kind;
        int port;
        QString reason; // part of the pane's text
    };
    // The cases are a wrong password on USB, a wrong password on COM, a COM number with nothing
    // mapped, and a mapped path that cannot be opened for writing. An empty reason means no
    // particular text is required.
    const Case cases[] = {
        {"wrong password", [](DeviceWindowTest& t) { t.attachUsb(config(6, 0x12345678)); },
         device::kUsb, 0, QStringLiteral("password")},
        {"wrong password on COM", [](DeviceWindowTest& t) { t.attachCom(3, config(6, 0x1234)); },
         device::kCom, 3, QStringLiteral("password")},
        {"missing port", [](DeviceWindowTest&) {}, device::kCom, 240, QString()},
        // A read-only sysctl file refuses writers, root included: the stand-in
        // for a serial device of a group the user is not in.
        {"port without permission",
         [](DeviceWindowTest&) { tavr::mapComPort(241, "/proc/sys/kernel/ostype"); }, device::kCom,
         241, QStringLiteral("dialout group")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no devices attached, so a module from an earlier case cannot
        // answer.
        tavr::detachAll();
        c.setUp(*this);
        window();
        // Clears the prompts so that only the message box from this opening is counted.
        prompts.clear();
        if (c.kind == device::kCom) {
            openCom(c.port);
        } else {
            click(1);
        }
        EXPECT_TRUE(deviceNames().isEmpty());
        EXPECT_EQ(prompts.messages(), QStringList{kOpenFail});
        EXPECT_TRUE(info().startsWith(kOpenFail)) << info().toStdString();
        EXPECT_GT(info().size(), kOpenFail.size()) << "the pane says why";
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(info().contains(c.reason, Qt::CaseInsensitive)) << info().toStdString();
        }
        // After any failure the kind combo is back at USB and no COM port counts as chosen.
        EXPECT_EQ(combo(1040)->currentIndex(), device::kUsb);
        EXPECT_FALSE(access().comPortChosen);
    }
}

TEST_F(DeviceWindowTest, PasswordAndAddressAreCheckedBeforeAnyCall) {
    struct Case {
        QString password;
        QString address;
        // A password or address that is not 8 characters gives the size error. A non-hex letter
        // gives two messages, and a dash gives only the message about invalid input.
        QStringList messages;
    } cases[] = {
        {"0000000", "FFFFFFFF", {"Password or Address size error! It should be 8 ×"}},
        {"00000000", "FFFFFFF", {"Password or Address size error! It should be 8 ×"}},
        {"00000000",
         "FFFFFFFG",
         {"please input a valid hex data!", "Invalid password or address! Please input again. ×"}},
        {"00000000", "FFFF-FFF", {"Invalid password or address! Please input again. ×"}},
    };
    attachUsb();
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        prompts.clear();
        setText(1043, c.password);
        setText(1044, c.address);
        click(1);
        EXPECT_EQ(prompts.messages(), c.messages);
        // No opening happens, so no entry is added.
        EXPECT_TRUE(deviceNames().isEmpty());
    }
}

// Upper-case and lower-case digits give the same value. A space or letters that are not hex make
// the result -1.
TEST_F(DeviceWindowTest, ParseHexValueReadsDigitsOfEitherCase) {
    struct Case {
        QString text;
        int result;
        std::uint32_t value;
    } cases[] = {{"", 0, 0},
                 {"FFFFFFFF", 0, 0xFFFFFFFF},
                 {"a1B2c3D4", 0, 0xA1B2C3D4},
                 {"12 4", -1, 0},
                 {"xyz", -1, 0}};
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(device::ParseHexValue(c.text, value), c.result) << c.text.toStdString();
        // The value is checked only when the result is 0.
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(DeviceWindowTest, OpeningTheSameDeviceTwiceKeepsOneEntry) {
    attachUsb();
    window();
    click(1);
    // Keeps the handle of the first opening so the test can show below that it was closed.
    const PSHANDLE first = device::OpenDevices(*dlg).at(0)->handle;
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});
    EXPECT_EQ(device::OpenDevices(*dlg).size(), 1);
    // The first connection was closed before the second opening.
    unsigned char params[16];
    // A parameter read through the old handle now fails and returns non-zero.
    EXPECT_NE(PSReadSysPara(first, 0xFFFFFFFF, params), 0);
}

TEST_F(DeviceWindowTest, ClosingSelectsTheNeighbourAndTheSelectionFillsTheControls) {
    for (int i = 0; i < 3; ++i)
        attachUsb();
    window();
    // Steps the USB index combo (1042) before each click, so the three modules open as three
    // entries.
    for (int i = 0; i < 3; ++i) {
        combo(1042)->setCurrentIndex(i);
        click(1);
    }
    ASSERT_EQ(deviceNames(), (QStringList{"USB_No.0", "USB_No.1", "USB_No.2"}));

    // Closing USB_No.1, the entry in the middle, selects the next line, USB_No.2. The index combo
    // follows it to 2.
    choose(1036, 1);
    click(1057);
    EXPECT_EQ(info(), QStringLiteral("Close device USB_No.1 Success! √"));
    EXPECT_EQ(deviceNames(), (QStringList{"USB_No.0", "USB_No.2"}));
    EXPECT_EQ(combo(1036)->currentText(), QStringLiteral("USB_No.2"));
    EXPECT_EQ(combo(1042)->currentIndex(), 2);

    click(1057); // the last line: the new last line is selected
    EXPECT_EQ(combo(1036)->currentText(), QStringLiteral("USB_No.0"));
    EXPECT_EQ(combo(1042)->currentIndex(), 0);

    // Once the list is empty, the per-device controls and the close button are disabled.
    click(1057);
    EXPECT_TRUE(deviceNames().isEmpty());
    EXPECT_FALSE(dlg->isControlEnabled(2002));
    EXPECT_FALSE(dlg->isControlEnabled(2001));
    prompts.clear();
    EXPECT_FALSE(dlg->isControlEnabled(1057));
    // Calling the handler directly with nothing open reports failure and shows exactly one
    // message.
    access().OnCloseDevice(); // as if the button were forced on
    EXPECT_TRUE(info().startsWith(QStringLiteral("Close device failed. ×")));
    EXPECT_EQ(prompts.messages().size(), 1);
}

TEST_F(DeviceWindowTest, AFailedReopeningLeavesNoSelection) {
    attachUsb();
    attachUsb();
    window();
    for (int i = 0; i < 2; ++i) {
        combo(1042)->setCurrentIndex(i);
        click(1);
    }
    ASSERT_EQ(deviceNames(), (QStringList{"USB_No.0", "USB_No.1"}));
    choose(1036, 0);
    // Reopens USB_No.0 with the wrong password 12345678. The old entry is dropped before the
    // attempt, and the attempt then fails.
    combo(1042)->setCurrentIndex(0);
    setText(1043, "12345678");
    click(1);
    EXPECT_EQ(deviceNames(), QStringList{"USB_No.1"});
    EXPECT_EQ(combo(1036)->currentIndex(), -1) << "nobody chose USB_No.1";
    device::DeviceEntry entry;
    // GetSelectedDevice returns false while the list has no current item.
    EXPECT_FALSE(device::GetSelectedDevice(*dlg, entry));
}

TEST_F(DeviceWindowTest, CloseAllRunsTheLanguageHandler) {
    attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});
    dlg->ShowImageFile(QStringLiteral("no such file")); // the picture counts as an image
    auto* showImage = dlg->controlAs<QCheckBox>(1037);
    showImage->setChecked(!showImage->isChecked()); // changed, not yet taken
    const bool changed = showImage->isChecked();
    // Close all (button 1058) runs the language handler, which stores the checkbox state in
    // fields.showImage and shows the logo again.
    click(1058);
    EXPECT_EQ(info(), QStringLiteral("Close all devices Success! √"));
    EXPECT_FALSE(dlg->bImageShown) << "the logo again";
    EXPECT_EQ(showImage->isChecked(), changed);
    EXPECT_EQ(dlg->fields.showImage, changed ? 1 : 0);
}

TEST_F(DeviceWindowTest, SelectingAComEntryShowsItsAddressAndPassword) {
    // The COM module gets its own password and address, so its entry holds different values from
    // the USB entry opened before it.
    module::ModuleConfig c = config(6, 0xA1B2C3D4);
    c.parameters.address = 0x0000BEEF;
    attachCom(4, c);
    attachUsb();
    window();
    click(1); // USB_No.0
    // The hex is typed in lower case; selecting the entry later shows it in upper case.
    setText(1043, "a1b2c3d4");
    setText(1044, "0000beef");
    openCom(4);
    ASSERT_EQ(deviceNames(), (QStringList{"USB_No.0", "Dev_COM4"})) << info().toStdString();

    choose(1036, 0);
    // The USB entry shows the address the controls held when it was opened, FFFFFFFF, and the baud
    // combo is disabled for it.
    EXPECT_EQ(dlg->caption(1044), QStringLiteral("FFFFFFFF"));
    EXPECT_FALSE(dlg->isControlEnabled(1067));
    choose(1036, 1);
    EXPECT_EQ(dlg->caption(1044), QStringLiteral("0000BEEF"));
    EXPECT_EQ(dlg->caption(1043), QStringLiteral("A1B2C3D4"));
    EXPECT_EQ(combo(1040)->currentIndex(), device::kCom);
    EXPECT_TRUE(dlg->isControlEnabled(1067));
    EXPECT_TRUE(dlg->isControlEnabled(1068));
    EXPECT_EQ(dlg->caption(1009), QStringLiteral(">Connecting to Dev_COM4."));

    click(1058);
    EXPECT_EQ(info(), QStringLiteral("Close all devices Success! √"));
    EXPECT_TRUE(deviceNames().isEmpty());
    // A second close all, with nothing open, reports failure and gives the reason.
    access().OnCloseAllDevices();
    EXPECT_EQ(info(), QStringLiteral("Close all devices Failed! ×\nNo device was opened."));
}

TEST_F(DeviceWindowTest, ParameterCombosWriteTheRegisterAndReadTheModuleAgain) {
    module::Module& m = attachCom(2);
    window();
    openCom(2);
    ASSERT_EQ(deviceNames(), QStringList{"Dev_COM2"}) << info().toStdString();

    // The expected values: baud index 4 is multiple 12, 9600 * 12 = 115200, up from 57600
    // (multiple 6). Packet index 0 is 32 bytes with code 0, down from 128. Score index 4 is 5, up
    // from 3. Security index 6 is 21.
    struct Case {
        int comboId;
        int index;
        QString text;
        std::function<int(const module::Parameters&)> moduleValue;
        int expected;
    } cases[] = {
        {1067, 4, "Baud rate setting success!\nCurrent Baudrate: 115200  (57600->115200)",
         [](const module::Parameters& p) { return p.baudMultiple; }, 12},
        {1068, 0, "Set packet size success!\nCurrent packet size: 32  (128->32)",
         [](const module::Parameters& p) { return p.packetSizeCode; }, 0},
        {1069, 4, "Set the score level of success!\nCurrent score level: 5  (3->5)",
         [](const module::Parameters& p) { return p.securityLevel; }, 5},
        {1070, 6, "Set the security level of success!\nCurrent secure level: 21  (0->21)",
         [](const module::Parameters& p) { return p.encryptionLevel; }, 21},
    };
    // Sets the security combo to index 0 and takes the values, so the old value reads 0 as the
    // text "0->21" expects.
    combo(1070)->setCurrentIndex(0);
    dlg->TakeValues();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        choose(c.comboId, c.index);
        EXPECT_EQ(info(), c.text);
        EXPECT_EQ(c.moduleValue(m.parameters()), c.expected);
        EXPECT_EQ(combo(c.comboId)->currentIndex(), c.index);
    }
    // The entry keeps the values read back after the last write.
    const device::DeviceEntry* entry = device::OpenDevices(*dlg).at(0);
    EXPECT_EQ(entry->baudMultiple, 12);
    EXPECT_EQ(entry->packetIndex, 0);
    EXPECT_EQ(entry->scoreLevel, 5);
    EXPECT_TRUE(entry->infoEnglish.contains(QStringLiteral("ScoreLevel: 5")));
    EXPECT_TRUE(dlg->caption(1008).contains(QStringLiteral("ScoreLevel: 5")));
    EXPECT_TRUE(dlg->isControlEnabled(2002));
}

TEST_F(DeviceWindowTest, AFailedWriteRestoresTheCombo) {
    module::Module& m = attachCom(2);
    window();
    openCom(2);
    ASSERT_EQ(deviceNames(), QStringList{"Dev_COM2"}) << info().toStdString();
    // The entry's text before the fault, used to show that a failed write leaves it unchanged.
    const QString before = device::OpenDevices(*dlg).at(0)->infoEnglish;

    // With the fault injected, the next packet-size write fails. The combo returns to index 2, and
    // the module keeps code 2.
    m.injectFault({module::FaultKind::Code, 0x1B, 1, std::uint8_t{0x0E}});
    choose(1068, 0);
    EXPECT_EQ(info(), QStringLiteral("Set packet size failure."));
    EXPECT_EQ(combo(1068)->currentIndex(), 2);
    EXPECT_EQ(m.parameters().packetSizeCode, 2);
    EXPECT_EQ(device::OpenDevices(*dlg).at(0)->infoEnglish, before);

    // A module that does not answer: the same, and the controls come back.
    m.injectFault({module::FaultKind::Silence, 0, 1, std::uint8_t{0x0E}});
    choose(1069, 0);
    EXPECT_EQ(info(), QStringLiteral("Set the score level of failure."));
    EXPECT_EQ(combo(1069)->currentIndex(), 2);
    EXPECT_TRUE(dlg->isControlEnabled(2002));
}

TEST_F(DeviceWindowTest, ChineseInterfaceShowsTheChineseInformation) {
    attachUsb();
    window(app::kChineseLanguage);
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});
    EXPECT_TRUE(dlg->caption(1008).startsWith(QStringLiteral("指纹库大小: 1000\t\t安全等级: 3")))
        << dlg->caption(1008).toStdString();
    EXPECT_EQ(dlg->caption(1009), QStringLiteral(">正在与 USB_No.0 通讯."));
    // The language switch shows the other text of the same entry.
    choose(1056, 1);
    EXPECT_TRUE(dlg->caption(1008).startsWith(QStringLiteral("DataBaseSize: 1000")));
}

TEST_F(DeviceWindowTest, SleepAndTheNoDeviceText) {
    // OnSleep with no device open only asks for a device. After an opening, button 1152 puts the
    // module to sleep.
    module::Module& m = attachUsb();
    window();
    access().OnSleep();
    EXPECT_EQ(info(), QStringLiteral("Please choose a device to operate. "));
    click(1);
    click(1152);
    EXPECT_EQ(info(), QStringLiteral("Sleep OK."));
    EXPECT_TRUE(m.asleep());
}

TEST_F(DeviceWindowTest, SensorTypesApplyTheirProfile) {
    // Three sensor types: type 0 needs 3 presses to enroll, FP100 asks for a count, and
    // ReadSyspara takes its sizes from the module.
    writeTypeConfig("SensorInfo", "nSensorNum", "3");
    writeTypeConfig("0", "TypeName", "Normal");
    writeTypeConfig("0", "nEn_Num", "3");
    writeTypeConfig("1", "TypeName", "FP100");
    writeTypeConfig("2", "TypeName", "ReadSyspara");
    window();
    EXPECT_EQ(device::CurrentSensor().enrollCount, 3);

    // The FP100 choice opens a number dialog; the script answers 4 and presses OK.
    prompts.answerDialog(testsupport::onDialog<ops::CDlgNum>([](ops::CDlgNum& d) {
        EXPECT_EQ(d.caption(1078), QStringLiteral("请输入要录入时按指纹次数"));
        d.controlAs<QLineEdit>(1058)->setText(QStringLiteral("4"));
        d.controlAs<QAbstractButton>(1)->click();
    }));
    choose(1076, 1);
    // The answered count also becomes the try limit, and the template length becomes 1024.
    EXPECT_EQ(device::CurrentSensor().enrollCount, 4);
    EXPECT_EQ(device::CurrentSensor().maxTries, 4);
    int length = 0;
    PSGetCharLen(&length);
    EXPECT_EQ(length, 1024);

    // Cancelling the same choice keeps type 0: the combo goes back to index 0 and the count goes
    // back to 3.
    prompts.answerDialog(testsupport::pressCancel());
    choose(1076, 1);
    EXPECT_EQ(combo(1076)->currentIndex(), 0);
    EXPECT_EQ(device::CurrentSensor().enrollCount, 3);

    // "ReadSyspara": the next reading takes the sizes from the module.
    module::ModuleConfig c = config();
    c.imageWidth = 256;
    c.imageHeight = 360;
    c.enrollCount = 5;
    // A second USB module whose page gives images of 256 by 360 and 5 presses. The ReadSyspara
    // type reads these values when the module is opened.
    attachUsb(c);
    choose(1076, 2);
    EXPECT_TRUE(device::CurrentSensor().readSyspara);
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"}) << info().toStdString();
    EXPECT_EQ(device::CurrentSensor().imageWidth, 256);
    EXPECT_EQ(device::CurrentSensor().imageHeight, 360);
    // 256 * 360 = 92160.
    EXPECT_EQ(device::CurrentSensor().imageBytes, 92160);
    EXPECT_EQ(device::CurrentSensor().enrollCount, 5);
    // Sets the library's image size back to 256 by 288 (256 * 288 = 73728 bytes), since the
    // reading left 256 by 360 in the library.
    PSSetImgSize(256, 288, 256 * 288);
}
