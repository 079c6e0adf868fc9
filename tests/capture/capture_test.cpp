// Capture (buttons 2002 and 2003) in the real window against a virtual module
// through the real library, on the offscreen platform.
#include "app/main_window.h"
#include "app/ui_language.h"
#include "device/device_list.h"
#include "files/fingerprint_bitmap.h"
#include "fingerprint/engine.h"
#include "fingerprint/minutiae_lib.h"
#include "module/module.h"
#include "ops/capture.h"
#include "ops/option_flags.h"
#include "ops/worker.h"
#include "platform/bmp.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "support/window_fixture.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "ui/scripted_prompts.h"
#include "ui/ui_bridge.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace dactyl;

namespace {

constexpr int kChinese = 2052;
constexpr int kEnglish = 1033;

QString display(const QString& text) {
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class Capture : public testsupport::WindowFixture {
protected:
    // The line between library and module: none by default (a USB link).
    virtual link::PipeOptions linkOptions() const { return {}; }
    // The window of the test (the fixture's own, under the name these tests use).
    std::unique_ptr<app::CDactylDlg>& dlg = w;

    void SetUp() override {
        WindowFixture::SetUp();
        // Real time, except that sleeps are recorded and pass at once.
        clock.setSleeps(testsupport::TestClock::Sleeps::Advance);
        ops::Flags().flipImage = 0;
        ops::Flags().markMinutiae = 0;
        ops::Flags().imgCountLog = 0;
        attachModule({}, {}, linkOptions());
        module->setFingerSource(module::syntheticFinger(2));
        module->setAutoPress(true);
        ASSERT_EQ(PSOpenDeviceEx(&handle, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    }

    void TearDown() override {
        // The handle is the test's: it outlives the windows that list it.
        if (dlg) {
            ops::OperationCancel::Cancel();
            waitIdle();
            device::OpenDevices(*dlg).unlinkAll();
            dlg.reset();
        }
        if (handle)
            PSCloseDeviceEx(handle);
        WindowFixture::TearDown();
    }

    // The window with the module opened and selected, as "Open Device" leaves it.
    app::CDactylDlg& open(int language = kEnglish, bool showImage = true) {
        openWindow(language);
        listModule(handle, module->config().capacity);
        dlg->fields.showImage = showImage ? 1 : 0;
        dlg->fields.openDevice = 0;
        dlg->PushValues();
        dlg->EnableControls(true, true, true);
        return *dlg;
    }

    void click(int id) { dlg->controlAs<QAbstractButton>(id)->click(); }

    void cancel() {
        ops::OnCancelOperation(*dlg);
        ASSERT_TRUE(waitIdle());
    }

    std::vector<std::uint8_t> sharedPixels() {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        return {shared.data, shared.data + files::currentImageSize().bytes};
    }
    std::vector<std::uint8_t> sensorPixels() { return module->lastSensorImage().value().pixels; }
};

TEST_F(Capture, OneImageIsUploadedShownAndTimed) {
    app::CDactylDlg& w = open();
    QFile::remove(QString::fromStdString(w.tempPaths.bmp));
    click(2002);
    ASSERT_TRUE(waitIdle());
    const QString text = w.infoText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Capture Success! \t\nGet image used ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" ms.\n>>Please put your finger to sensor.")));
    EXPECT_TRUE(w.bLastResultOk);

    // The temporary file holds the image the sensor took, and the picture shows it.
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(platform::readFileBytes(w.tempPaths.bmp, file));
    EXPECT_EQ(file.size(), 74806u);
    EXPECT_EQ(sharedPixels(), sensorPixels());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.bImageShown; }, 5000));
    EXPECT_EQ(module->sensorImageCount(), 1u);
    EXPECT_TRUE(w.control(2002)->isEnabled());
}

TEST_F(Capture, ChineseSuccessTextCarriesTheCode) {
    app::CDactylDlg& w = open(kChinese);
    click(2002);
    ASSERT_TRUE(waitIdle());
    const QString text = w.infoText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("图像获取成功! 00H\t\n获取图象耗时 ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" 毫秒.\n>>请将手指平放在传感器上...")));
}

TEST_F(Capture, WithoutTheShowImageCheckNothingIsUploaded) {
    app::CDactylDlg& w = open(kEnglish, false);
    QFile::remove(QString::fromStdString(w.tempPaths.bmp));
    click(2002);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(w.infoText().startsWith(QStringLiteral("Capture Success! \t\nGet image used ")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(w.tempPaths.bmp)));
    QTest::qWait(20);
    EXPECT_FALSE(w.bImageShown); // the logo stays
}

TEST_F(Capture, ABadImageIsReportedWithItsCode) {
    for (int language : {kEnglish, kChinese}) {
        app::CDactylDlg& w = open(language, false);
        module->injectFault({module::FaultKind::Code, 0x03, 1, 0x01});
        click(2002);
        ASSERT_TRUE(waitIdle());
        const QString expected = language == kEnglish
                                     ? QStringLiteral("The Image is bad!\t\nGet image used ")
                                     : QStringLiteral("图像质量太差! 03H\t\n获取图象耗时 ");
        EXPECT_TRUE(w.infoText().startsWith(expected)) << w.infoText().toStdString();
        module->clearFaults();
        device::OpenDevices(*dlg).unlinkAll();
        dlg.reset();
    }
}

// What each upload failure does: fatal results end the capture, the others
// pause 1223 ms and capture again.
TEST_F(Capture, UploadFailures) {
    struct Case {
        const char* name;
        module::Fault fault;
        int result; // what PSUpImage returns
        bool fatal;
    } cases[] = {
        {"module cannot send the image", {module::FaultKind::Code, 0x0F, 1, 0x0A}, 0x0F, false},
        {"packet receive error", {module::FaultKind::Code, 0x01, 1, 0x0A}, 1, true},
        {"no reply", {module::FaultKind::Silence, 0, 1, 0x0A}, PS_ERR_NO_REPLY, true},
    };
    // Time moves only when the test moves it: no reply is late because the
    // machine is slow.
    clock.freeze();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::CDactylDlg& w = open();
        const int pausesBefore = clock.count(1223);
        const bool silent = c.fault.kind == module::FaultKind::Silence;
        tavr::Timeouts t;
        if (silent)
            t.replyMs = 200; // the silence is waited out in full
        tavr::setTimeouts(t);
        module->injectFault(c.fault);
        click(2002);
        if (silent)
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    clock.advance(50);
                    return ops::workerThreads().running() == 0;
                },
                30000));
        else
            ASSERT_TRUE(waitIdle());
        if (c.fatal) {
            EXPECT_EQ(w.infoText(), display(QString::fromUtf8(PSErr2Str(c.result))));
            EXPECT_FALSE(w.bLastResultOk);
            EXPECT_EQ(clock.count(1223), pausesBefore);
        } else {
            // The second cycle succeeds.
            EXPECT_TRUE(w.infoText().startsWith(QStringLiteral("Capture Success!")));
            EXPECT_EQ(clock.count(1223), pausesBefore + 1);
        }
        module->clearFaults();
        tavr::setTimeouts({});
        device::OpenDevices(*dlg).unlinkAll();
        dlg.reset();
        module->liftFinger();
    }
}

TEST_F(Capture, AFileThatCannotBeWrittenPausesAndRetries) {
    clock.freeze(); // no upload runs out of time on a slow machine
    app::CDactylDlg& w = open();
    w.tempPaths.bmp = folder.filePath(QStringLiteral("missing/Finger.bmp")).toStdString();
    // What the pane shows during the pause, read where the pane lives.
    QString paused;
    std::mutex pausedMutex;
    clock.onSleep = [&](std::int64_t ms) {
        if (ms == 1223 && clock.count(1223) == 1) {
            const QString text = ui::callOnInterfaceThread([&] { return w.infoText(); });
            std::lock_guard lock(pausedMutex);
            paused = text;
        }
    };
    click(2002);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.count(1223) >= 2; }, 20000));
    cancel();
    clock.onSleep = nullptr;
    std::lock_guard lock(pausedMutex);
    EXPECT_EQ(paused, display(QString::fromUtf8(PSErr2Str(PS_ERR_FILE_OPEN))));
}

TEST_F(Capture, FlipReversesTheShownAndTheSharedImage) {
    ops::Flags().flipImage = 1;
    app::CDactylDlg& w = open();
    click(2002);
    ASSERT_TRUE(waitIdle());
    ops::Flags().flipImage = 0;
    const auto sensor = sensorPixels();
    const files::ImageSize size = files::currentImageSize();
    const auto shared = sharedPixels();
    for (int y : {0, 1, size.height - 1})
        EXPECT_TRUE(std::equal(shared.begin() + y * size.width,
                               shared.begin() + (y + 1) * size.width,
                               sensor.begin() + (size.height - 1 - y) * size.width))
            << "row " << y;
    // The file's first stored row is the flipped image's last row: the sensor's first.
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(platform::readFileBytes(w.tempPaths.bmp, file));
    EXPECT_TRUE(std::equal(file.begin() + 1078, file.begin() + 1078 + size.width, sensor.begin()));
}

TEST_F(Capture, TheSharedImageIsFreeWhileAnUploadWaits) {
    tavr::Timeouts slow;
    slow.replyMs = 3000;
    tavr::setTimeouts(slow);
    module->injectFault({module::FaultKind::Silence, 0, 1, 0x0A});
    std::atomic<bool> started{false};
    std::thread upload([&] {
        started = true;
        ops::UploadToSharedImage(handle, 0xFFFFFFFF);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // inside the upload by now
    files::SharedImageBuffer& shared = files::sharedImage();
    const bool free = shared.mutex.try_lock();
    if (free)
        shared.mutex.unlock();
    upload.join();
    EXPECT_TRUE(free);
}

TEST_F(Capture, ContinuousCaptureCountsAndLogsUntilCancelled) {
    ops::Flags().imgCountLog = 1;
    // A fresh install: the drive C folder does not exist yet.
    platform::setDriveCFolder(driveC.filePath(QStringLiteral("fresh/drive_c")).toStdString());
    app::CDactylDlg& w = open();
    const std::string record = platform::nativePath("C:\\Vortan.txt");
    click(2003);
    // Texts come faster than a busy test loop looks: any count from 3 on.
    const QRegularExpression imageCount(QStringLiteral("\\[Imgs:(\\d+)\\]"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto m = imageCount.match(w.infoText());
            return m.hasMatch() && m.captured(1).toInt() >= 3;
        },
        20000));
    // While it runs, the save button is on and the other operations are off.
    EXPECT_TRUE(w.control(2004)->isEnabled());
    EXPECT_FALSE(w.control(2002)->isEnabled());
    cancel();
    EXPECT_EQ(w.infoText(), QStringLiteral("The operation was canceled."));
    EXPECT_GE(clock.count(12), 3);

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(platform::readFileBytes(record, bytes));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind(" Count: 1 ; 00H \r\n Count: 2 ; 00H \r\n Count: 3 ; 00H \r\n", 0), 0u)
        << text;
}

TEST_F(Capture, CancelWhileWaitingForAFinger) {
    module->setAutoPress(false);
    module->liftFinger();
    app::CDactylDlg& w = open();
    click(2002);
    // Polling: the 10 ms pause between polls comes round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.count(10) >= 3; }, 10000));
    EXPECT_EQ(w.infoText(), QStringLiteral(">>Please put your finger to sensor."));
    EXPECT_FALSE(w.control(2002)->isEnabled());
    ops::OnCancelOperation(w);
    ASSERT_TRUE(waitIdle(5000));
    EXPECT_EQ(w.infoText(), QStringLiteral("The operation was canceled."));
    EXPECT_EQ(module->sensorImageCount(), 0u);
}

TEST_F(Capture, MinutiaeMarksOnTheInvertedImage) {
    ops::Flags().markMinutiae = 1;
    open();
    click(2002);
    ASSERT_TRUE(waitIdle());
    ops::Flags().markMinutiae = 0;
    EXPECT_TRUE(dlg->infoText().startsWith(QStringLiteral("Capture Success!")));

    // A two-level picture: the sensor's 0 bytes white, all others black, the
    // marks black squares in white frames; a grey capture is mostly black, so
    // the frames are what makes the marks show.
    const auto sensor = sensorPixels();
    const auto shared = sharedPixels();
    std::size_t whiteOverGrey = 0;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        ASSERT_TRUE(shared[i] == 0 || shared[i] == 0xFF) << i;
        whiteOverGrey += shared[i] == 0xFF && sensor[i] != 0;
    }
    EXPECT_GT(whiteOverGrey, 0u);
}

TEST(MinutiaeMarks, ThreeByThreeSquaresAtTheCharactersMinutiae) {
    fingerprint::ImpressionRequest request;
    request.finger = 2;
    const auto extraction = fingerprint::extract(fingerprint::impression(request), 512);
    ASSERT_EQ(extraction.code, 0);
    std::uint16_t points[240];
    std::int32_t count = 0;
    ASSERT_TRUE(VUVEV_FtrToPoints(extraction.character.data(), points, &count));
    ASSERT_GT(count, 0);

    std::vector<std::uint8_t> image(256 * 288, 255);
    ASSERT_TRUE(ops::DrawMinutiae(image.data(), 256, 288, extraction.character.data()));
    for (int i = 0; i < count; ++i) {
        const int x = points[2 * i], y = points[2 * i + 1];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < 256 && y + dy >= 0 && y + dy < 288) {
                    EXPECT_EQ(image[(y + dy) * 256 + x + dx], 0);
                }
    }
    const auto black = std::count(image.begin(), image.end(), 0);
    EXPECT_LE(black, 9 * count);

    // On a black picture the white frames show each mark.
    std::vector<std::uint8_t> dark(256 * 288, 0);
    ASSERT_TRUE(ops::DrawMinutiae(dark.data(), 256, 288, extraction.character.data()));
    const auto white = std::count(dark.begin(), dark.end(), 255);
    EXPECT_GT(white, 0);
    EXPECT_LE(white, 16 * count);
}

// A module on a 57600-baud serial line, paced as a real one: an image takes
// seconds to cross.
class PacedCapture : public Capture {
protected:
    link::PipeOptions linkOptions() const override { return {57600, true}; }
};

TEST_F(PacedCapture, TheProgressBarShowsTheImageCrossingTheLineAndHidesAfter) {
    app::CDactylDlg& w = open();
    const QProgressBar* bar = w.progressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isHidden());
    int most = 0;
    QObject::connect(&w, &app::CDactylDlg::transferProgress, &w,
                     [&](int step, int total) { most = std::max(most, step * 100 / total); });
    click(2002);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isHidden() && bar->value() > 0; }, 20000));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_LT(bar->value(), 100);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(most, 100);
    EXPECT_TRUE(w.infoText().startsWith(QStringLiteral("Capture Success!")))
        << w.infoText().toStdString();
}

TEST(MinutiaeMarks, InvertAndClipAtTheEdges) {
    std::vector<std::uint8_t> image = {0, 1, 255, 0};
    ops::InvertImage(image.data(), 4);
    EXPECT_EQ(image, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // Images of widths that are not a multiple of 4 get no marks.
    std::vector<std::uint8_t> odd(242 * 4, 255);
    std::vector<std::uint8_t> character(1024, 0);
    EXPECT_FALSE(ops::DrawMinutiae(odd.data(), 242, 4, character.data()));
    EXPECT_FALSE(ops::DrawMinutiae(odd.data(), 244, 4, nullptr));
    // A character neither reader understands draws nothing.
    std::vector<std::uint8_t> square(16 * 16, 255);
    EXPECT_FALSE(ops::DrawMinutiae(square.data(), 16, 16, character.data()));
    EXPECT_TRUE(std::all_of(square.begin(), square.end(), [](auto v) { return v == 255; }));
}

} // namespace
