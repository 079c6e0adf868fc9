// The template file and image file buttons in the real window on the
// offscreen platform, against a virtual module attached as a USB device and
// reached through the real device library.
#include "app/main_window.h"
#include "device/device_list.h"
#include "filecore/image_convert.h"
#include "files/fingerprint_bitmap.h"
#include "link/link.h"
#include "module/module.h"
#include "ops/enroll.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/bmp.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "support/dialog_steps.h"
#include "support/window_fixture.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace dactyl;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Every direct library call in these tests uses this module address.
constexpr unsigned kAddr = 0xFFFFFFFF;

// The first pixel of an image names the finger; equal fingers match.
struct ByteEngine : module::Engine {
    // Fills the template with the image's first pixel, so the template of fingerImage(id) is n
    // bytes of id.
    fingerprint::Extraction extract(const fingerprint::Image& image, std::size_t n) override {
        return {0, Bytes(n, image.pixels[0])};
    }
    // Builds the merged template from the first byte of the last part only.
    fingerprint::Merge merge(std::span<const Bytes> parts, std::size_t n, bool) override {
        return {0, Bytes(n, parts.back()[0])};
    }
    // Equal first bytes score 200 and unequal ones score 10; with the threshold at 50, the same
    // finger matches and different fingers never do.
    int score(const Bytes& a, const Bytes& b) override { return a[0] == b[0] ? 200 : 10; }
    int threshold(int, bool) override { return 50; }
    bool readable(const Bytes& t, std::size_t n) override { return t.size() == n; }
};

// The x ^ (y*3) pattern fills the image, and only pixel 0 carries the finger id, which is all
// ByteEngine reads.
fingerprint::Image fingerImage(std::uint8_t id) {
    fingerprint::Image image{256, 288, Bytes(256 * 288)};
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 256; ++x)
            image.pixels[std::size_t(y) * 256 + x] = std::uint8_t(x ^ (y * 3));
    image.pixels[0] = id;
    return image;
}

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces CRLF with LF, because the texts are expected in the dialogs and info box with single
// line breaks.
QString shown(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class FilesWindow : public testsupport::WindowFixture {
protected:
    // Number of pages in the virtual module; a test changes it before open() to exercise the
    // capacity limits.
    int capacity = 1000;

    void SetUp() override {
        WindowFixture::SetUp();
        // The user address is shared by the window's operations, so it is reset to 0 for each test
        // to start from the same address.
        ops::UserAddress() = 0;
    }

    // A virtual module of `capacity` pages as USB device 0, open in the window.
    void open(int language = app::kEnglishLanguage) {
        // The list is refreshed last so that rows() reflects what the module holds.
        module::ModuleConfig config;
        config.capacity = capacity;
        config.engine = std::make_shared<ByteEngine>();
        attachModule(std::move(config));
        openWindow(language);
        openModuleInWindow(capacity);
        list().RefreshTemplateList();
    }
    void click(int id) {
        auto* button = w->controlAs<QAbstractButton>(id);
        // A click on a disabled button would silently do nothing, so the assertion catches that
        // first; waitIdle lets the work finish before results are checked.
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
        ASSERT_TRUE(waitIdle()) << id;
    }
    // Answers the next "User Address" dialog with `fingerId` (or cancels it).
    void answerUserAddress(std::optional<unsigned> fingerId) {
        // The answer is queued for the next dialog, so it must be set before the click that opens
        // that dialog.
        prompts.answerDialog(fingerId ? testsupport::typeNumber(*fingerId)
                                      : testsupport::pressCancel());
    }

    // Library-level enrollment of byte finger `id` at `page`.
    void enrollDirect(std::uint8_t id, int page) {
        // Captures, extracts into buffer 1 and stores into the page through the library, without
        // going through the window.
        module->placeFinger(module::scriptedFingers({fingerImage(id)}));
        ASSERT_EQ(PSGetImage(handle, kAddr), 0);
        ASSERT_EQ(PSGenChar(handle, kAddr, 1), 0);
        ASSERT_EQ(PSStoreChar(handle, kAddr, 1, page), 0);
        module->liftFinger();
    }
    // The page a search finds for byte finger `id` (-1: none).
    int search(std::uint8_t id) {
        module->placeFinger(module::scriptedFingers({fingerImage(id)}));
        EXPECT_EQ(PSGetImage(handle, kAddr), 0);
        EXPECT_EQ(PSGenChar(handle, kAddr, 1), 0);
        int page = -1, score = 0;
        // Searches every page from 0 up to the capacity; any nonzero library result counts as not
        // found.
        const int r = PSSearch(handle, kAddr, 1, 0, capacity, &page, &score);
        module->liftFinger();
        return r == 0 ? page : -1;
    }

    ops::TemplateList& list() { return w->templates(); }
    std::vector<int> rows() { return list().FingerIDs(); }
    std::string path(const char* name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
    QString qpath(const char* name) const { return QString::fromStdString(path(name)); }
};

} // namespace

TEST_F(FilesWindow, LibrarySavedToAFileLoadsBackAtANewAddressAndOneTemplateMatchesAgain) {
    open();
    // Fingers 1, 2 and 3 go to pages 0, 1 and 2.
    for (std::uint8_t id : {1, 2, 3})
        enrollDirect(id, id - 1);
    list().RefreshTemplateList();
    ASSERT_EQ(rows(), (std::vector<int>{0, 1, 2}));

    prompts.answerPath(qpath("lib.mb"));
    // Button 2025 saves the whole list to the chosen template file: three 512-byte records make
    // 1536 bytes.
    click(2025);
    const auto saveDialog = prompts.shown().front();
    EXPECT_EQ(saveDialog.request.filter, "Template file(*.mb)|*.mb||");
    EXPECT_EQ(saveDialog.request.fileName, "FGTemplet");
    EXPECT_EQ(saveDialog.request.defaultExtension, "*.mb");
    EXPECT_EQ(info(), "Save Template success!");
    EXPECT_EQ(fileBytes(path("lib.mb")).size(), 3u * 512u);
    EXPECT_EQ(prompts.messages().back(),
              shown("Save Template success!  Total Save: 3.\r\nFile Path: %1\r\nFile "
                    "Size: 1536bytes")
                  .arg(qpath("lib.mb")));
    EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Information);

    // Emptying the module shows that the list is filled by the following load and not by the old
    // templates.
    ASSERT_EQ(PSEmpty(handle, kAddr), 0);
    list().RefreshTemplateList();
    ASSERT_TRUE(rows().empty());

    prompts.clear();
    answerUserAddress(10);
    prompts.answerFiles({qpath("lib.mb")});
    // Button 2024 loads the file from user address 10: records land on pages 10, 11 and 12, and
    // the user address moves on to 13, the next free page.
    click(2024);
    const auto openDialog = prompts.shown().front();
    EXPECT_EQ(openDialog.request.filter, "Template file(*.mb)|*.mb|Character file(*.dat)|*.dat||");
    EXPECT_EQ(openDialog.request.fileName, "TmpFG");
    EXPECT_TRUE(info().startsWith(
        shown("Load Template success!  \r\nStart PageID=10, total load 3, Time ")))
        << info().toStdString();
    EXPECT_EQ(rows(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(ops::UserAddress().load(), 13);
    // Each finger is found again at its new page, finger id at page 9 + id.
    for (std::uint8_t id : {1, 2, 3})
        EXPECT_EQ(search(id), 9 + id);

    // One template into a character file, loaded at another address.
    list().nSelFingerID = 11;
    // Page 11, selected above, holds finger 2 and is written alone to a character file by button
    // 2026.
    prompts.clear();
    prompts.answerPath(qpath("one.dat"));
    click(2026);
    EXPECT_EQ(prompts.shown().front().request.filter, "Character file(*.dat)|*.dat||");
    EXPECT_EQ(prompts.shown().front().request.fileName, "FGChar");
    EXPECT_EQ(info(), shown("Save Character success! \r\n(FingerID=11)"));
    EXPECT_EQ(prompts.messages().back(),
              shown("Save Character success! (FingerID=11) \r\nFile Path: %1\r\nFile "
                    "Size: 512bytes")
                  .arg(qpath("one.dat")));
    EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Information);
    answerUserAddress(40);
    prompts.answerFiles({qpath("one.dat")});
    // Loading the one-record character file at 40 adds a fourth row.
    click(2024);
    EXPECT_EQ(rows(), (std::vector<int>{10, 11, 12, 40}));
    module->placeFinger(module::scriptedFingers({fingerImage(2)}));
    ASSERT_EQ(PSGetImage(handle, kAddr), 0);
    ASSERT_EQ(PSGenChar(handle, kAddr, 1), 0);
    // Finger 2 in buffer 1 is matched against page 40 loaded into buffer 2, so the match succeeds
    // only if page 40 holds finger 2's template.
    ASSERT_EQ(PSLoadChar(handle, kAddr, 2, 40), 0);
    int score = 0;
    EXPECT_EQ(PSMatch(handle, kAddr, &score), 0);
}

TEST_F(FilesWindow, TemplateFileButtonsRefuseAndStopWithTheirTexts) {
    // Twelve pages, so addresses 0 to 11 are valid and 12 is out of range.
    capacity = 12;
    open();
    enrollDirect(1, 0);
    enrollDirect(2, 1);
    list().RefreshTemplateList();
    prompts.answerPath(qpath("two.mb"));
    click(2025);
    ASSERT_EQ(fileBytes(path("two.mb")).size(), 1024u);

    // Start address at the capacity: nothing loaded, before any file dialog.
    prompts.clear();
    // Address 12 equals the capacity and is refused before any file dialog opens, so no prompt is
    // shown.
    answerUserAddress(12);
    click(2024);
    EXPECT_EQ(info(), "Address out of range! ×");
    EXPECT_TRUE(prompts.shown().empty());

    // A load that reaches the capacity ends as a success with what was stored.
    answerUserAddress(11);
    // From page 11 only one of the two records fits, and the user address becomes 12.
    prompts.answerFiles({qpath("two.mb")});
    click(2024);
    EXPECT_TRUE(
        info().startsWith(shown("Load Template success!  \r\nStart PageID=11, total load 1,")));
    EXPECT_EQ(ops::UserAddress().load(), 12);

    // Overwrite question on a used start address; No stops.
    prompts.clear();
    // Page 0 is in use, so the window asks before overwriting; answering No ends the action with
    // only that question shown.
    answerUserAddress(0);
    prompts.answer(ui::Answer::No);
    click(2024);
    EXPECT_EQ(prompts.messages().front(),
              shown("The address has user! do you want to overwrite?\r\n(Special tips: The "
                    "address is the starting address,then the follow address are to coverage "
                    "model.)"));
    EXPECT_EQ(prompts.shown().size(), 1u);

    // Unreadable file; cancelled file dialogs.
    answerUserAddress(5);
    prompts.answerFiles({qpath("missing.mb")});
    click(2024);
    EXPECT_EQ(info(), "Open Template file failed! × ");
    // Kept so the test can show that the cancelled dialogs below leave the info text unchanged.
    const QString before = info();
    answerUserAddress(5);
    prompts.answerFiles({});
    click(2024);
    prompts.answerPath({});
    click(2025);
    EXPECT_EQ(info(), before);

    // A library error mid-way: the text of the module's code; the file keeps
    // the whole records written before it (a new file).
    module->injectFault({module::FaultKind::Code, 0x0C, 1, std::uint8_t(0x07)});
    // With the fault injected, the save stops with the library's text for code 0x0C, and
    // partial.mb reads back empty because no whole record was written before it.
    prompts.answerPath(qpath("partial.mb"));
    click(2025);
    EXPECT_EQ(info(), QString::fromUtf8(PSErr2Str(0x0C)));
    EXPECT_TRUE(fileBytes(path("partial.mb")).empty());

    // No selection for one template; no device at all.
    list().nSelFingerID = -1;
    click(2026);
    EXPECT_EQ(info(), "Please select the template first. ");
    // Clearing the device combo leaves no device chosen, so each of the four buttons, 2005
    // included, refuses with the same text.
    w->controlAs<QComboBox>(1036)->setCurrentIndex(-1);
    for (int id : {2024, 2025, 2026, 2005}) {
        // Resets the info text so each button's own message is checked rather than the one before
        // it.
        w->ShowInfo(QStringLiteral("-"), true);
        click(id);
        EXPECT_EQ(info(), "Please choose a device to operate. ") << id;
    }
}

TEST_F(FilesWindow, EmptyListIsRefusedInBothLanguages) {
    // With an empty list, both the library save and the single-template save refuse, here with the
    // Chinese texts.
    open(app::kChineseLanguage);
    click(2025);
    EXPECT_EQ(info(), QStringLiteral("指纹库为空!"));
    click(2026);
    EXPECT_EQ(info(), QStringLiteral("先请选定要保存的模板! ×"));
}

TEST_F(FilesWindow, SavedImageLoadsIntoTheModuleAndIsFoundAgain) {
    open();
    enrollDirect(7, 5);
    enrollDirect(9, 6);
    list().RefreshTemplateList();
    // The shown capture: finger 9 in the shared image buffer.
    module->placeFinger(module::scriptedFingers({fingerImage(9)}));
    ASSERT_EQ(PSGetImage(handle, kAddr), 0);
    {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        ASSERT_EQ(PSUpImage(handle, kAddr, shared.data, &shared.byteCount), 0);
    }
    module->liftFinger();
    prompts.answerPath(qpath("finger9.bmp"));
    click(2004);
    EXPECT_EQ(prompts.shown().front().request.filter, "BMP File(*.bmp)|*.bmp|All File(*.*)|*.*||");
    EXPECT_EQ(prompts.shown().front().request.fileName, "Finger.bmp");
    EXPECT_EQ(info(), "Success to save image");
    // An 8-bit BMP of 256 x 288 has 54 header bytes, a 1024-byte palette and 73728 pixel bytes,
    // which makes 74806.
    EXPECT_EQ(fileBytes(path("finger9.bmp")).size(), 74806u);

    // Something else in the module's image buffer first.
    module->placeFinger(module::scriptedFingers({fingerImage(7)}));
    // The module's image buffer now holds finger 7, so finding page 6 afterwards shows that the
    // download replaced it with the file's finger 9.
    ASSERT_EQ(PSGetImage(handle, kAddr), 0);
    module->liftFinger();
    prompts.answerFiles({qpath("finger9.bmp")});
    click(2005);
    EXPECT_EQ(info(), "Success to download!");
    ASSERT_EQ(PSGenChar(handle, kAddr, 1), 0);
    int page = -1, score = 0;
    EXPECT_EQ(PSSearch(handle, kAddr, 1, 0, capacity, &page, &score), 0);
    EXPECT_EQ(page, 6);

    // A file of another size is refused with the library's text.
    std::vector<std::uint8_t> small(100 * 100, 1);
    // A 100 x 100 image has the wrong size for the module and is refused with the library's text
    // for that error.
    platform::writeFileBytes(path("small.bmp"), platform::encodeFingerprintBmp(small, 100, 100));
    prompts.answerFiles({qpath("small.bmp")});
    click(2005);
    EXPECT_EQ(info(), QString::fromUtf8(PSErr2Str(PS_ERR_BMP_SIZE)));
}

TEST_F(FilesWindow, DownloadAndEnrolStoresAtTheUserAddressAndKeepsOverwriteWithoutAsking) {
    open();
    Bytes image = fingerImage(4).pixels;
    platform::writeFileBytes(path("four.bmp"), platform::encodeFingerprintBmp(image, 256, 288));
    answerUserAddress(3);
    prompts.answerFiles({qpath("four.bmp")});
    // Button 2027 downloads the image and enrols it at user address 3, after which the user
    // address moves to 4.
    click(2027);
    EXPECT_EQ(info(), "Success to download!");
    EXPECT_EQ(rows(), (std::vector<int>{3}));
    EXPECT_EQ(ops::UserAddress().load(), 4);
    EXPECT_EQ(search(4), 3);

    // Again at 3 with "保持覆盖" ticked: no question, no second row.
    w->controlAs<QCheckBox>(1059)->setChecked(true);
    // With checkbox 1059 ticked, a second enrolment at the occupied page 3 overwrites without a
    // question and still leaves one row.
    prompts.clear();
    answerUserAddress(3);
    prompts.answerFiles({qpath("four.bmp")});
    click(2027);
    EXPECT_EQ(prompts.messages().size(), 0);
    EXPECT_EQ(rows(), (std::vector<int>{3}));
    EXPECT_EQ(ops::UserAddress().load(), 4);

    // Cancelling the address dialog stores nothing.
    answerUserAddress(std::nullopt);
    // Cancelling the address dialog stops the action before anything is stored, so the module
    // still holds one template.
    prompts.answerFiles({qpath("four.bmp")});
    click(2027);
    EXPECT_EQ(module->templateCount(), 1);
}

TEST_F(FilesWindow, UruConversionWritesTheConvertedImageOrSaysWhyNot) {
    open(app::kChineseLanguage);
    // Each pixel is i * 7 truncated to a byte, which gives a non-uniform 225 x 313 source.
    std::vector<std::uint8_t> uru(225 * 313);
    for (std::size_t i = 0; i < uru.size(); ++i)
        uru[i] = std::uint8_t(i * 7);
    platform::writeFileBytes(path("a.bmp"), platform::encodeFingerprintBmp(uru, 225, 313));
    prompts.answerFiles({qpath("a.bmp")});
    prompts.answerPath(qpath("out.bmp"));
    click(2028);
    // Three prompts are shown: the source file dialog, the save dialog and the success message.
    ASSERT_EQ(prompts.shown().size(), 3u);
    EXPECT_EQ(prompts.shown()[0].request.filter,
              QStringLiteral("位图文件(*.bmp)|*.bmp|所有文件(*.*)|*.*||"));
    EXPECT_EQ(prompts.shown()[1].request.fileName, "FPC_a.bmp");
    // The save dialog proposes FPC_ plus the source name, in the source's folder.
    EXPECT_EQ(prompts.shown()[1].request.folder, QFileInfo(qpath("a.bmp")).absolutePath());
    EXPECT_EQ(prompts.messages().back(), QStringLiteral("转换成功!"));
    EXPECT_EQ(prompts.shown().back().icon, ui::MessageIcon::Information);
    platform::GreyImage out;
    // The written BMP must decode as grey and equal the direct conversion pixel for pixel.
    ASSERT_EQ(platform::decodeGreyBmp(fileBytes(path("out.bmp")), out, 307200),
              platform::BmpStatus::Ok);
    EXPECT_EQ(out.pixels, filecore::ConvertUruToFpc(
                              std::span<const std::uint8_t, 225 * 313>(uru.data(), uru.size())));

    // A 313 x 225 image has the right pixel count but swapped sides, and the message names its
    // actual size.
    std::vector<std::uint8_t> wrong(313 * 225, 0);
    platform::writeFileBytes(path("b.bmp"), platform::encodeFingerprintBmp(wrong, 313, 225));
    prompts.clear();
    prompts.answerFiles({qpath("b.bmp")});
    click(2028);
    EXPECT_EQ(
        prompts.messages(),
        QStringList{shown("Err：图像尺寸错误(不是225*313) .1\r\n\r\n此图像尺寸为:313 * 225")});
    prompts.clear();
    // A file that does not exist gives the load error text instead.
    prompts.answerFiles({qpath("none.bmp")});
    click(2028);
    EXPECT_EQ(prompts.messages(), QStringList{QStringLiteral("Err：加载图像错误! .1")});
}
