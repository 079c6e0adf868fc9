// The packet inspector on the offscreen platform, opened from the real main
// window's menu, watching a virtual module on a paced serial-speed link
// through the real device library: exchanges, one transfer row for an image,
// a bad checksum, filters, pause, hex view, copy, save and open, both
// languages, and the bounded ring of rows.
#include "app/main_window.h"
#include "app/ui_language.h"
#include "inspector/inspector.h"
#include "module/module.h"
#include "support/window_fixture.h"
#include "tavr/tavr_api.h"
#include "ui/group_frame.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace dactyl;

namespace {

constexpr unsigned kAddr = 0xFFFFFFFF;
constexpr int kBaud = 115200;

class Inspector : public testsupport::WindowFixture {
protected:
    inspector::InspectorWindow* openInspector() {
        openWindow();
        auto* action = w->findChild<QAction*>(QStringLiteral("packetInspectorAction"));
        EXPECT_NE(action, nullptr);
        if (!action)
            return nullptr;
        EXPECT_TRUE(w->contextMenu()->actions().contains(action));
        bool onCommandPanel = false; // the frame around the custom command panel
        for (auto* frame : w->findChildren<ui::GroupFrame*>())
            onCommandPanel = onCommandPanel || (frame->actions().contains(action) &&
                                                frame->title().contains("自定义指令发送区"));
        EXPECT_TRUE(onCommandPanel);
        action->trigger();
        auto* window = w->findChild<inspector::InspectorWindow*>();
        EXPECT_NE(window, nullptr);
        action->trigger(); // a second time: the same window again
        EXPECT_EQ(w->findChildren<inspector::InspectorWindow*>().size(), 1);
        return window;
    }

    // Top-level rows' texts in a column, visible ones only.
    static QStringList column(const inspector::InspectorWindow& i, int c) {
        QStringList out;
        for (int r = 0; r < i.rows()->topLevelItemCount(); ++r)
            if (!i.rows()->topLevelItem(r)->isHidden())
                out << i.rows()->topLevelItem(r)->text(c);
        return out;
    }

    static bool waitForRows(inspector::InspectorWindow& i, int rows) {
        return QTest::qWaitFor(
            [&] {
                i.refresh();
                return i.rows()->topLevelItemCount() >= rows;
            },
            20000);
    }
};

} // namespace

TEST_F(Inspector, ShowsCaptureExchangesTheImageAsOneTransferAndABadChecksum) {
    module::ModuleConfig config;
    config.parameters.baudMultiple = kBaud / 9600;
    module::Module& vm = attachModule(config, {}, {kBaud, true});
    inspector::InspectorWindow* i = openInspector();
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->windowTitle(), "Packet inspector");
    ASSERT_EQ(PSOpenDeviceEx(&handle, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    vm.placeFinger(module::syntheticFinger(0));
    ASSERT_EQ(PSGetImage(handle, kAddr), PS_OK);
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    int n = 0;
    ASSERT_EQ(PSUpImage(handle, kAddr, image.data(), &n), PS_OK);
    tavr::Timeouts quick = tavr::timeouts();
    quick.replyMs = 300; // the corrupt answer is waited out
    tavr::setTimeouts(quick);
    vm.injectFault({module::FaultKind::Corrupt, 0, 1, std::nullopt});
    int count = 0;
    EXPECT_NE(PSTemplateNum(handle, kAddr, &count), PS_OK);
    ASSERT_TRUE(waitForRows(*i, 4));

    const QStringList what = column(*i, 3);
    ASSERT_GE(what.size(), 4);
    EXPECT_EQ(what[0], "get image");
    EXPECT_EQ(column(*i, 4)[0], "00 Success");
    EXPECT_EQ(column(*i, 1)[0], "USB 0");
    EXPECT_EQ(column(*i, 2)[0], "host → module");
    EXPECT_TRUE(column(*i, 5)[0].endsWith(" ms"));
    EXPECT_EQ(what[1], "upload image");
    EXPECT_TRUE(what[2].startsWith("image 256 × 288, 288 packets, 36 864 bytes, "))
        << what[2].toStdString();
    EXPECT_EQ(column(*i, 2)[2], "module → host");
    // The transfer lasts at least its wire time: 288 packets of 128 + 11 bytes, 10 bits a byte.
    const double seconds = what[2].section(", ", 3).chopped(2).toDouble();
    EXPECT_GE(seconds, 0.9 * (288 * 139 * 10.0 / kBaud)) << what[2].toStdString();
    EXPECT_EQ(what[3], "number of templates");
    EXPECT_EQ(column(*i, 4)[3], "00 Success [bad checksum]");
    EXPECT_EQ(i->rows()->topLevelItem(3)->foreground(0).color(), QColor(Qt::red));

    // The transfer expands to its packets; the hex view shows the selected one.
    QTreeWidgetItem* transfer = i->rows()->topLevelItem(2);
    EXPECT_EQ(transfer->childCount(), 288);
    EXPECT_EQ(transfer->child(287)->text(3), "last data 128 bytes");
    i->rows()->setCurrentItem(transfer->child(0));
    EXPECT_TRUE(i->hexView()->toPlainText().startsWith("0000  EF 01 FF FF FF FF 02 00 82 "))
        << i->hexView()->toPlainText().left(80).toStdString();
    i->rows()->setCurrentItem(i->rows()->topLevelItem(3)->child(1));
    EXPECT_EQ(i->rows()->topLevelItem(3)->child(1)->text(3), "acknowledge 00 (bad checksum)");

    // Filters: by instruction (the transfer goes with its upload), by device.
    i->instructionFilter()->setCurrentIndex(i->instructionFilter()->findText("upload image"));
    EXPECT_EQ(column(*i, 3).size(), 2);
    i->instructionFilter()->setCurrentIndex(0);
    i->deviceFilter()->setCurrentIndex(i->deviceFilter()->findText("USB 0"));
    EXPECT_EQ(column(*i, 3).size(), i->rows()->topLevelItemCount());
    i->rows()->clearSelection();
    EXPECT_TRUE(i->copyText().startsWith(column(*i, 0)[0] +
                                         "\tUSB 0\thost → module\tget image\t00 Success\t"));

    // Paused, the traffic goes by; resumed, it shows again.
    const int before = i->rows()->topLevelItemCount();
    i->setPaused(true);
    ASSERT_EQ(PSTemplateNum(handle, kAddr, &count), PS_OK);
    i->refresh();
    EXPECT_EQ(i->rows()->topLevelItemCount(), before);
    EXPECT_TRUE(i->status()->text().contains("(paused)"));
    i->setPaused(false);
    ASSERT_EQ(PSTemplateNum(handle, kAddr, &count), PS_OK);
    ASSERT_TRUE(waitForRows(*i, before + 1));

    // Saved and opened again: the same rows, from the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.pcapng");
    prompts.answerPath(path);
    for (QPushButton* b : i->findChildren<QPushButton*>())
        if (b->text() == "&Save...")
            QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(path));
    const QStringList live = column(*i, 3);
    i->clear();
    EXPECT_EQ(i->rows()->topLevelItemCount(), 0);
    QString error;
    ASSERT_TRUE(i->openTrace(path, error)) << error.toStdString();
    EXPECT_EQ(column(*i, 3), live);
    EXPECT_TRUE(i->paused());
    EXPECT_TRUE(i->windowTitle().endsWith("capture.pcapng"));
    EXPECT_FALSE(i->openTrace(dir.filePath("missing.pcapng"), error));
    EXPECT_TRUE(error.startsWith("Cannot open the trace: ")) << error.toStdString();

    // Chinese interface.
    app::UiLanguage = app::kChineseLanguage;
    i->retranslate();
    EXPECT_EQ(i->rows()->headerItem()->text(0), "时间");
    EXPECT_EQ(column(*i, 3)[0], "录入图像");
    EXPECT_EQ(column(*i, 4)[0], "00 执行成功");
    EXPECT_EQ(i->windowTitle(), "数据包监视器 - " + path);
    app::UiLanguage = app::kEnglishLanguage;
    EXPECT_EQ(PSCloseDeviceEx(handle), PS_OK);
    handle = nullptr;
}

TEST_F(Inspector, KeepsABoundedRingAndSaysHowManyRowsWereDropped) {
    attachModule();
    inspector::InspectorWindow i(nullptr, {3, 1u << 20, 10});
    ASSERT_EQ(PSOpenDeviceEx(&handle, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    int count = 0;
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(PSTemplateNum(handle, kAddr, &count), PS_OK);
    i.refresh();
    EXPECT_EQ(i.rows()->topLevelItemCount(), 3);
    EXPECT_EQ(i.droppedRows(), 2u);
    EXPECT_EQ(i.status()->text(), "Rows: 3  dropped: 2");
    EXPECT_EQ(PSCloseDeviceEx(handle), PS_OK);
    handle = nullptr;
}
