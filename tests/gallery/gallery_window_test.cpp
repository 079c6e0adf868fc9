// Gallery parameters, gallery enrollment and gallery search through the main
// window's buttons (gallery mode set directly), on the virtual module.
#include "app/main_window.h"
#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "fingerprint/engine.h"
#include "gallery/gallery_set.h"
#include "galleryrun/gallery_fixture.h"
#include "ops/enroll.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "support/dialog_steps.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

namespace dactyl::galleryrun::testing {
namespace {

using app::CDactylDlg;

class GalleryWindow : public GalleryFixture {
protected:
    void SetUp() override {
        GalleryFixture::SetUp();
        std::filesystem::create_directories(folder / "program");
        platform::setProgramFolder((folder / "program").string());
        ui::setPrompts(&prompts);
        gallery::SetConfirmedGalleryParameters({});
        ops::UserAddress() = 0;
    }
    void TearDown() override {
        if (w) {
            ops::OnCancelOperation(*w);
            waitIdle();
            for (auto& entry : device::OpenDevices(*w).unlinkAll())
                PSCloseDeviceEx(entry->handle);
            w.reset();
        }
        ui::setPrompts(nullptr);
        platform::setProgramFolder("");
        GalleryFixture::TearDown();
    }

    // The window with the module open as USB device 0, in gallery mode.
    void openWindow(int language = app::kEnglishLanguage,
                    std::shared_ptr<module::Engine> engine = nullptr) {
        boot(1000, engine);
        app::WindowOptions options;
        options.language = language;
        w = std::make_unique<CDactylDlg>(options);
        auto entry = std::make_unique<device::DeviceEntry>();
        entry->handle = std::exchange(h, nullptr); // the window closes it
        entry->name = QStringLiteral("USB_No.0");
        entry->capacity = 1000;
        device::OpenDevices(*w).append(std::move(entry));
        w->controlAs<QComboBox>(1036)->addItem(QStringLiteral("USB_No.0"));
        w->controlAs<QComboBox>(1036)->setCurrentIndex(0);
        w->bGalleryMode = true;
        for (int id : {1086, 1095, 2029, 1084, 1085})
            w->setControlVisible(id, true);
        w->EnableControls(true, true, true);
    }

    // Button 1095 with the folder typed in; OK.
    void confirmParameters(const std::string& folderText) {
        prompts.answerDialog(testsupport::typeAndOk(1058, QString::fromStdString(folderText)));
        click(1095);
    }

    static bool waitIdle() {
        return QTest::qWaitFor([] { return ops::workerThreads().running() == 0; }, 30000);
    }
    void click(int id) {
        auto* button = w->controlAs<QAbstractButton>(id);
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    // A gallery button whose worker first asks for the start FingerID.
    void runWithStartId(int id, unsigned startId) {
        prompts.answerDialog(testsupport::typeNumber(startId));
        click(id);
        ASSERT_TRUE(waitIdle());
    }
    QString info() const { return w->infoText(); }
    QString galleryFile(const std::string& name) const {
        return QString::fromStdString(platform::joinPath(gallery, name));
    }
    // Button 1084 with these files, answering the FingerID dialog with `fingerId`.
    // `overwrite` answers the question about an occupied FingerID.
    void imageToTemplate(const QStringList& files, unsigned fingerId,
                         std::optional<ui::Answer> overwrite = std::nullopt) {
        prompts.answerFiles(files);
        if (overwrite)
            prompts.answer(*overwrite);
        prompts.answerDialog(testsupport::typeNumber(fingerId));
        click(1084);
    }
    void imageSearch(const QString& file) {
        prompts.answerFiles({file});
        click(1085);
    }

    ui::ScriptedPrompts prompts;
    std::unique_ptr<CDactylDlg> w;
};

TEST_F(GalleryWindow, ParametersEnableTheRunsOnceConfirmedAndAreSaved) {
    openWindow();
    EXPECT_FALSE(w->isControlEnabled(1086));
    EXPECT_FALSE(w->isControlEnabled(2029));
    w->EnableControls(true, true, true);
    EXPECT_FALSE(w->isControlEnabled(1086)); // whatever else is enabled

    // An empty folder is refused and the dialog stays open; then a cancel changes nothing.
    prompts.answerDialog(testsupport::onDialog<ui::TemplateDialog>([](ui::TemplateDialog& d) {
        EXPECT_EQ(d.controlAs<QLineEdit>(1091)->text(), QStringLiteral("30"));
        d.controlAs<QAbstractButton>(1)->click();
        EXPECT_TRUE(d.isVisible());
        d.controlAs<QAbstractButton>(2)->click();
    }));
    click(1095);
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("ERR: 图库路径不能为空!!!")});
    EXPECT_FALSE(w->bGalleryParametersConfirmed);

    confirmParameters(gallery);
    EXPECT_TRUE(w->bGalleryParametersConfirmed);
    EXPECT_TRUE(w->isControlEnabled(1086));
    EXPECT_TRUE(w->isControlEnabled(2029));
    EXPECT_EQ(gallery::ConfirmedGalleryParameters().strBmpDir, gallery);
    const std::string typeConfig = platform::joinPath(platform::programFolder(), "TypeConfig.dll");
    EXPECT_EQ(platform::iniReadText(typeConfig, "GallerySet", "strBmpDir", ""), gallery);
    EXPECT_EQ(platform::iniReadInt(typeConfig, "GallerySet", "nFgN_Search_End", 0), 30);
    EXPECT_EQ(platform::iniReadInt(typeConfig, "GallerySet", "nFg_Enroll_MaxNum", 0), 100);
}

// A value the dialog refuses keeps it open with that box focused, and
// nothing typed is saved or confirmed until the value is put right.
TEST_F(GalleryWindow, ARefusedBoxKeepsTheParametersOpenAndSavesNothing) {
    openWindow();
    const std::string typeConfig = platform::joinPath(platform::programFolder(), "TypeConfig.dll");
    prompts.answerDialog(testsupport::onDialog<ui::TemplateDialog>([&](ui::TemplateDialog& d) {
        d.controlAs<QLineEdit>(1058)->setText(QString::fromStdString(gallery));
        d.controlAs<QLineEdit>(1062)->setText(QStringLiteral("abc"));
        d.controlAs<QLineEdit>(1091)->setText(QStringLiteral("77"));
        d.controlAs<QAbstractButton>(1)->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.focusWidget(), d.control(1062));
        EXPECT_EQ(d.controlAs<QLineEdit>(1091)->text(), QStringLiteral("77")); // kept to edit
    }));
    prompts.answerDialog(testsupport::onDialog<ui::TemplateDialog>([](ui::TemplateDialog& d) {
        d.controlAs<QLineEdit>(1062)->setText(QStringLiteral("1"));
        d.controlAs<QAbstractButton>(1)->click();
    }));
    click(1095);
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("请输入一个整数。")});
    EXPECT_EQ(prompts.pendingDialogSteps(), 0u);
    prompts.clear();
    EXPECT_TRUE(w->bGalleryParametersConfirmed);
    EXPECT_EQ(gallery::ConfirmedGalleryParameters().nFgN_Enroll_Beg, 1);
    EXPECT_EQ(gallery::ConfirmedGalleryParameters().nFgN_Search_End, 77);
    EXPECT_EQ(platform::iniReadInt(typeConfig, "GallerySet", "nFgN_Search_End", 0), 77);

    // Refused and then cancelled: the file and the confirmed values stay as they were.
    prompts.answerDialog(testsupport::onDialog<ui::TemplateDialog>([](ui::TemplateDialog& d) {
        d.controlAs<QLineEdit>(1091)->setText(QStringLiteral("55"));
        d.controlAs<QLineEdit>(1094)->setText(QStringLiteral("12x"));
        d.controlAs<QAbstractButton>(1)->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.focusWidget(), d.control(1094));
        d.controlAs<QAbstractButton>(2)->click();
    }));
    click(1095);
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("请输入一个整数。")});
    EXPECT_EQ(platform::iniReadInt(typeConfig, "GallerySet", "nFgN_Search_End", 0), 77);
    EXPECT_EQ(gallery::ConfirmedGalleryParameters().nFgN_Search_End, 77);
}

TEST_F(GalleryWindow, DroppingAFileOnTheFolderBoxTakesItsFolder) {
    gallery::CDlgGallergSet dialog(platform::joinPath(gallery, "TypeConfig.dll"));
    dialog.show();
    writeImage("0010001.bmp", 1);
    QWidget* box = dialog.control(1058);
    const auto drop = [&](const QString& path, QPoint at) { dialog.DropPath(path, at); };
    const QPoint onBox = box->mapTo(&dialog, box->rect().center());
    drop(QString::fromStdString(platform::joinPath(gallery, "0010001.bmp")), onBox);
    EXPECT_EQ(dialog.controlAs<QLineEdit>(1058)->text().toStdString(), gallery);
    drop(QString::fromStdString(folder.string()), onBox);
    EXPECT_EQ(dialog.controlAs<QLineEdit>(1058)->text().toStdString(), folder.string());
    drop(QString::fromStdString(gallery), QPoint(1, 1)); // elsewhere: ignored
    EXPECT_EQ(dialog.controlAs<QLineEdit>(1058)->text().toStdString(), folder.string());
}

TEST_F(GalleryWindow, EnrollmentAndBothSearchRunsThroughTheButtons) {
    openWindow();
    writeFinger("001", 1, 0, 6);
    writeFinger("002", 2, 0, 6);
    writeFinger("003", 3, 5, 6); // never enrolled
    confirmParameters(gallery);

    // The progress bar shows while the run reports progress, and hides after.
    int shownWhileBusy = 0;
    QObject::connect(w.get(), &CDactylDlg::operationProgress, w.get(), [&](int step, int total) {
        if (step < total && !w->progressBar()->isHidden())
            ++shownWhileBusy;
    });
    runWithStartId(1086, 3);
    EXPECT_GT(shownWhileBusy, 0);
    EXPECT_TRUE(w->progressBar()->isHidden());
    EXPECT_EQ(readFile(kEnrollRecordFile),
              "FgID,FgName,CharNums,CharBeg,CharEnd,CharFailed\r\n"
              "3,001 ,5,0,3,0\r\n4,002 ,5,0,3,0\r\n"); // 003 has no sample to enroll
    EXPECT_EQ(info(), QStringLiteral("Auto Enroll Success!"));
    EXPECT_EQ(w->templates().FingerIDs(), (std::vector<int>{3, 4}));
    EXPECT_EQ(ops::UserAddress().load(), 5);

    // Neither check: refused.
    click(2029);
    EXPECT_EQ(info(), QStringLiteral("Please choose a search operate(FRR/FAR). "));

    w->typeConfig.options.bSaveSCharMB = 1; // shows the checks
    w->EnableControls(true, true, true);
    w->controlAs<QCheckBox>(1080)->click();
    w->controlAs<QCheckBox>(1083)->click(); // clears 1080
    EXPECT_FALSE(w->controlAs<QCheckBox>(1080)->isChecked());
    click(2029);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(
        info().startsWith(QStringLiteral("Auto Search finished (FRR)!\nSearches: 4, not found: 0")))
        << info().toStdString();
    EXPECT_TRUE(w->caption(1081).contains(QStringLiteral("nAll=4, nSucc=4")));
}

TEST_F(GalleryWindow, ChineseTextsOfTheRuns) {
    openWindow(app::kChineseLanguage);
    writeFinger("001", 1, 0, 6);
    confirmParameters(gallery);
    runWithStartId(1086, 0);
    EXPECT_TRUE(info().startsWith(QStringLiteral("图库自动录入完成!\n共录入手指 1 枚.")))
        << info().toStdString();
    click(2029);
    EXPECT_EQ(info(), QStringLiteral("ERR: 未选择搜索选项(拒真测试/认假测试)! ×"));

    // A missing gallery folder.
    std::filesystem::remove_all(gallery);
    runWithStartId(1086, 0);
    EXPECT_EQ(info(), QStringLiteral("ERR: 创建记录文件失败!"));
}

TEST_F(GalleryWindow, ATemplateFromThreeImpressionsFindsTheFourth) {
    openWindow(app::kEnglishLanguage, std::make_shared<module::Engine>());
    for (const auto& [finger, impression] : {std::pair{7, 0}, {7, 1}, {7, 2}, {7, 3}, {8, 0}}) {
        const fingerprint::MasterPrint master = fingerprint::masterPrint(finger, 1);
        fingerprint::ImpressionRequest request;
        request.finger = finger;
        request.impression = impression;
        const fingerprint::Image image = fingerprint::impression(master, request);
        ASSERT_TRUE(platform::writeFileBytes(
            platform::joinPath(gallery, std::to_string(finger * 10 + impression) + ".bmp"),
            platform::encodeFingerprintBmp(image.pixels, image.width, image.height)));
    }
    imageToTemplate({galleryFile("70.bmp"), galleryFile("71.bmp"), galleryFile("72.bmp")}, 4);
    EXPECT_EQ(info(), QStringLiteral("Success to enroll!\nFingerID = 4."));
    EXPECT_EQ(module->templateCount(), 1);
    EXPECT_EQ(w->templates().FingerIDs(), std::vector<int>{4});
    EXPECT_EQ(ops::UserAddress().load(), 5);
    EXPECT_EQ(prompts.shown().front().request.filter,
              QStringLiteral("BMP位图(*.bmp)|*.bmp|All File(*.*)|*.*||"));

    imageSearch(galleryFile("73.bmp"));
    EXPECT_TRUE(info().startsWith(QStringLiteral("Find same finger! √  FingerID=4\nTime used: ")))
        << info().toStdString();
    imageSearch(galleryFile("80.bmp"));
    EXPECT_TRUE(info().startsWith(QStringLiteral("Not Find same finger! (ret=9) × \nTime used: ")))
        << info().toStdString();
    EXPECT_TRUE(w->isControlEnabled(1085));
}

TEST_F(GalleryWindow, ImageToTemplateMergesAsTheSensorTypeSaysAndAsksBeforeOverwriting) {
    openWindow();
    for (int i = 0; i < 3; ++i)
        writeImage("a" + std::to_string(i) + ".bmp", 5);
    const QStringList three{galleryFile("a0.bmp"), galleryFile("a1.bmp"), galleryFile("a2.bmp")};
    device::SensorSettings sensor = device::CurrentSensor();
    sensor.enrollMode = 1;
    device::SetCurrentSensor(sensor);
    imageToTemplate(three, 0);
    EXPECT_EQ(module->templateAt(0).value()[1], 2); // merged after each character
    sensor.enrollMode = 0;
    device::SetCurrentSensor(sensor);

    // Occupied: "No" leaves it; "Yes" overwrites without a second row.
    imageToTemplate(three, 0, ui::Answer::No);
    EXPECT_EQ(module->templateAt(0).value()[1], 2);
    EXPECT_EQ(prompts.messages().back(),
              QStringLiteral("开始录入指纹 FingerID=0\r\n该地址已经存有用户，是否覆盖?"));
    imageToTemplate(three, 0, ui::Answer::Yes);
    EXPECT_EQ(module->templateAt(0).value()[1], 3); // one merge of three characters
    EXPECT_EQ(w->templates().FingerIDs(), std::vector<int>{0});

    // With the keep-overwrite check no question is asked.
    w->controlAs<QCheckBox>(1059)->setChecked(true);
    const std::size_t asked = prompts.messages().size();
    imageToTemplate({galleryFile("a0.bmp")}, 0);
    EXPECT_EQ(prompts.messages().size(), asked);
    EXPECT_EQ(module->templateAt(0).value()[1], 1);

    // A file the library cannot read ends it before anything is sent.
    writeImage("small.bmp", 5, true, 100, 100);
    imageToTemplate({galleryFile("a0.bmp"), galleryFile("small.bmp")}, 1);
    EXPECT_EQ(info(), QStringLiteral("Enroll failed!"));
    EXPECT_FALSE(module->templateAt(1));
    EXPECT_EQ(ops::UserAddress().load(), 1);
    EXPECT_TRUE(w->isControlEnabled(1084));
}

} // namespace
} // namespace dactyl::galleryrun::testing
