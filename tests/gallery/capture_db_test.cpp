// The image database capture dialog against the virtual module: numbering,
// finger changes, refusals and stops.
#include "app/ui_language.h"
#include "gallery/capture_db.h"
#include "galleryrun/gallery_fixture.h"
#include "ui/picture_box.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <mutex>
#include <utility>
#include <vector>

namespace dactyl::galleryrun::testing {
namespace {

using gallery::CDlgFGDB;

TEST(ImageNumbers, FormatAndParse) {
    EXPECT_EQ(gallery::FormatImageNumber(12, 3), "000123");
    struct Case {
        const char* text;
        int samples;
        bool valid;
        int finger, sample;
    };
    const Case cases[] = {
        {"000123", 5, true, 12, 3}, {"000007", 5, false, 0, 0}, {"000009", 10, true, 0, 9},
        {"-5", 5, false, 0, 0},     {"abc", 5, false, 0, 0},    {"42", 5, true, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = gallery::ParseImageNumber(c.text, c.samples);
        ASSERT_EQ(got.has_value(), c.valid);
        if (got) {
            EXPECT_EQ(got->finger, c.finger);
            EXPECT_EQ(got->sample, c.sample);
        }
    }
}

class CaptureDatabase : public GalleryFixture {
protected:
    void SetUp() override {
        GalleryFixture::SetUp();
        ui::setPrompts(&prompts);
        app::UiLanguage = app::kEnglishLanguage;
        boot();
        module->setFingerSource(
            module::scriptedFingers({fingerprint::Image{256, 288, Bytes(256 * 288, 90)}}));
        module->setAutoPress(true);
        dialog = std::make_unique<CDlgFGDB>(h, kAddr, QString());
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        ui::setPrompts(nullptr);
        GalleryFixture::TearDown();
    }
    void set(int id, const QString& text) { dialog->controlAs<QLineEdit>(id)->setText(text); }
    QString text(int id) const { return dialog->controlAs<QLineEdit>(id)->text(); }
    void click(int id) { dialog->controlAs<QAbstractButton>(id)->click(); }
    bool waitEnd() {
        return QTest::qWaitFor([this] { return !dialog->capturing(); }, 30000);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(gallery))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ui::ScriptedPrompts prompts;
    std::unique_ptr<CDlgFGDB> dialog;
};

TEST_F(CaptureDatabase, ThreeFingersOfFiveSamples) {
    EXPECT_EQ(text(1058), QStringLiteral("5"));
    EXPECT_EQ(text(1062), QStringLiteral("000000"));
    set(1061, QString::fromStdString(gallery));
    prompts.answer(ui::Answer::Ok);
    prompts.answer(ui::Answer::Ok);
    prompts.answer(ui::Answer::Cancel); // after the third finger
    std::mutex stepsMutex;
    std::vector<std::pair<int, int>> steps;
    dialog->showProgressWith({[&](int step, int total) {
                                  std::lock_guard lock(stepsMutex);
                                  steps.emplace_back(step, total);
                              },
                              {}});
    click(2002);
    EXPECT_FALSE(dialog->isControlEnabled(2002));
    EXPECT_FALSE(dialog->isControlEnabled(2));
    EXPECT_TRUE(dialog->isControlEnabled(2003));
    ASSERT_TRUE(waitEnd());
    std::vector<std::string> expected;
    for (int f = 0; f < 3; ++f)
        for (int s = 0; s < 5; ++s)
            expected.push_back(gallery::FormatImageNumber(f, s) + ".bmp");
    EXPECT_EQ(files(), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(gallery) / name), 74806u);
    EXPECT_EQ(prompts.messages(), QStringList(3, QStringLiteral("Please change a finger!")));
    EXPECT_EQ(text(1062), QStringLiteral("000030")); // a new start goes on there
    // The samples of each finger, then nothing once the run is over.
    std::vector<std::pair<int, int>> expectedSteps;
    for (int f = 0; f < 3; ++f)
        for (int s = 0; s <= 5; ++s)
            expectedSteps.emplace_back(s, 5);
    expectedSteps.emplace_back(0, 0);
    {
        std::lock_guard lock(stepsMutex);
        EXPECT_EQ(steps, expectedSteps);
    }
    EXPECT_TRUE(dialog->isControlEnabled(2002));
    EXPECT_FALSE(dialog->isControlEnabled(2003));
}

TEST_F(CaptureDatabase, AResumedRunChangesFingerAfterTheLastSample) {
    set(1061, QString::fromStdString(gallery));
    set(1062, QStringLiteral("000123"));
    prompts.answer(ui::Answer::Ok);
    click(2002);
    // Stopped while it waits for the next finger's first image.
    ASSERT_TRUE(QTest::qWaitFor([this] { return text(1062) == QStringLiteral("000130"); }, 30000));
    module->setAutoPress(false);
    click(2003);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(files().front(), "000123.bmp");
    EXPECT_EQ(files()[1], "000124.bmp");
    EXPECT_EQ(prompts.messages().front(), QStringLiteral("Please change a finger!"));
}

TEST_F(CaptureDatabase, RefusalsComeBeforeAnyCapture) {
    struct Case {
        QString samples, folder, number;
        QString message;
    };
    const QString g = QString::fromStdString(gallery);
    const Case cases[] = {
        {"11", g, "000000", "Please the correct number"},
        {"0", g, "000000", "Please the correct number"},
        {"5", "", "000000", "Please select a fingerprint folder!"},
        {"5", g, "000007", "The image number is error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        prompts.clear();
        set(1058, c.samples);
        set(1061, c.folder);
        set(1062, c.number);
        click(2002);
        ASSERT_TRUE(waitEnd());
        EXPECT_EQ(prompts.messages(), QStringList{c.message});
    }
    EXPECT_TRUE(files().empty());
    set(1058, QStringLiteral("10"));
    set(1062, QStringLiteral("000009"));
    prompts.clear();
    prompts.answer(ui::Answer::Cancel);
    click(2002);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(files(), std::vector<std::string>{"000009.bmp"}); // sample digits up to 9
}

TEST_F(CaptureDatabase, CaptureOneKeepsItsNumberAndStopsWithoutAMessage) {
    set(1061, QString::fromStdString(gallery));
    set(1063, QStringLiteral("000042"));
    click(2004);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(files(), std::vector<std::string>{"000042.bmp"});
    EXPECT_EQ(text(1063), QStringLiteral("000042"));

    // Waiting for a finger that never comes: Cancel ends it, nothing saved.
    module->setAutoPress(false);
    module->liftFinger();
    set(1063, QStringLiteral("000043"));
    click(2004);
    EXPECT_TRUE(dialog->capturing());
    click(2005);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(files(), std::vector<std::string>{"000042.bmp"});
    EXPECT_TRUE(prompts.messages().isEmpty());

    // A folder that does not exist: the library's failure to write is
    // reported with the folder it could not write to.
    const QString missing = QString::fromStdString(gallery + "/missing");
    set(1061, missing);
    module->setAutoPress(true);
    click(2004);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_EQ(prompts.messages().front(),
              QString::fromUtf8(PSErr2Str(PS_ERR_FILE_OPEN)) + '\n' + missing);
}

// Idle, the window shows its logo again whenever it is repainted; the image
// a capture took shows until then. The client area drags the window.
TEST_F(CaptureDatabase, IdleRepaintShowsTheLogoAndTheClientAreaDragsTheWindow) {
    auto* picture = dialog->controlAs<ui::PictureBox>(1000);
    const QImage logo = picture->image();
    ASSERT_FALSE(logo.isNull());
    set(1061, QString::fromStdString(gallery));
    click(2004);
    ASSERT_TRUE(waitEnd());
    QApplication::processEvents();
    EXPECT_EQ(picture->image().pixelColor(10, 10), QColor(90, 90, 90)) << "the image taken shows";

    const QImage shot = dialog->grab().toImage();
    EXPECT_EQ(picture->image(), logo);
    EXPECT_EQ(shot.copy(picture->geometry()).convertToFormat(QImage::Format_RGB32),
              picture->grab().toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(shot.pixelColor(picture->geometry().center()), QColor(90, 90, 90));

    // Pressed on the client area beside the controls, dragged, released.
    QWindow* window = dialog->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint start = dialog->pos();
    const QPoint at(dialog->controlGeometry(1000).left(), dialog->height() - 8);
    ASSERT_EQ(dialog->childAt(at), nullptr);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseMove(window, at + QPoint(40, 25));
    // The window went with the pointer: the pointer is over the same spot.
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->pos() == start + QPoint(40, 25); }, 2000))
        << dialog->pos().x() << "," << dialog->pos().y();
    // A press on an input edits it and moves nothing.
    const QPoint edit = dialog->controlGeometry(1061).center();
    QTest::mousePress(window, Qt::LeftButton, {}, edit);
    QTest::mouseMove(window, edit + QPoint(30, 30));
    QTest::mouseRelease(window, Qt::LeftButton, {}, edit + QPoint(30, 30));
    QApplication::processEvents();
    EXPECT_EQ(dialog->pos(), start + QPoint(40, 25));
}

} // namespace
} // namespace dactyl::galleryrun::testing
