/*
 * Runs a baud scan on a separate thread while the interface thread runs a local event loop, so the
 * window keeps painting. The scan thread tries the multiples in order and posts each try's text to
 * the progress dialog. It stops at the first try that returns true or once cancelled is set. The
 * interface thread first waits kProgressDelayMs with user input excluded and shows ScanProgress
 * only if the scan is still running. cancelled and finished are the state the two threads share:
 * the dialog's reject sets cancelled, and the result is its negation.
 */
#include "device/baud_scan.h"

#include "app/ui_language.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

namespace dactyl::device {

namespace {

// A fast scan (a module answering at the first rate) shows no dialog at all.
constexpr int kProgressDelayMs = 300;

// The progress stays up until the scan has ended; closing it cancels, like its button.
class ScanProgress final : public QDialog {
public:
    // cancelled belongs to ScanBaudRates and outlives the dialog, which is a local declared after
    // it.
    explicit ScanProgress(QWidget* parent, std::atomic<bool>& cancelled)
        : QDialog(parent), cancelled_(cancelled) {
        const bool chinese = app::IsChineseInterface();
        setWindowTitle(chinese ? QStringLiteral("打开设备") : QStringLiteral("Open Device"));
        setWindowModality(Qt::ApplicationModal);
        label_ = new QLabel(this);
        label_->setAccessibleName(QStringLiteral("Baud scan"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        cancel_ = buttons->button(QDialogButtonBox::Cancel);
        cancel_->setText(chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
        // Sends the Cancel button to the overridden reject, so it cancels without closing.
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addWidget(buttons);
        // The dialog follows the label's size as the texts change.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    void setText(const QString& text) { label_->setText(text); }
    // Does not close the dialog: it stays up until ScanBaudRates ends, and the disabled button
    // shows that the cancel was taken.
    void reject() override {
        cancelled_ = true;
        cancel_->setEnabled(false); // the current try still ends on its own
    }

private:
    std::atomic<bool>& cancelled_;
    QLabel* label_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace

// Port 3, baud 19200, try 2 of 5 gives "Opening COM3, trying 19200 baud (2 of 5)..." in English.
QString BaudScanText(int port, int baud, int attempt, int attempts) {
    return app::IsChineseInterface() ? QStringLiteral("正在打开 COM%1，尝试波特率 %2 (%3/%4)...")
                                           .arg(port)
                                           .arg(baud)
                                           .arg(attempt)
                                           .arg(attempts)
                                     : QStringLiteral("Opening COM%1, trying %2 baud (%3 of %4)...")
                                           .arg(port)
                                           .arg(baud)
                                           .arg(attempt)
                                           .arg(attempts);
}

bool ScanBaudRates(QWidget* parent, int port, std::span<const int> multiples,
                   const BaudTry& tryOne) {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    ScanProgress progress(parent, cancelled);
    // Multiples {1, 2, 4} give first "9600 baud (1 of 3)"; an empty span gives 9600 and "(1 of
    // 0)".
    progress.setText(BaudScanText(port, 9600 * (multiples.empty() ? 1 : multiples[0]), 1,
                                  int(multiples.size())));
    QEventLoop loop;

    std::thread scan([&] {
        // cancelled is tested before each try, so a cancel takes effect only after the try in
        // progress returns.
        for (std::size_t i = 0; i < multiples.size() && !cancelled; ++i) {
            const QString text =
                BaudScanText(port, 9600 * multiples[i], int(i) + 1, int(multiples.size()));
            // Queued to the dialog's thread, because widgets must not be touched from the scan
            // thread; text is captured by value.
            QMetaObject::invokeMethod(
                &progress, [&progress, text] { progress.setText(text); }, Qt::QueuedConnection);
            if (tryOne(multiples[i]))
                break;
        }
        // Set before the quit is posted, so the interface loop sees finished when it wakes.
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Until the progress shows, the window repaints but takes no input.
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    delay.start(kProgressDelayMs);
    // Ends either when the delay expires or when the scan posts its quit, whichever comes first.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        ui::prompts().showProgress(progress);
        // exec runs again until finished is set, so only the scan's end stops the wait.
        while (!finished)
            loop.exec();
    }
    // Joined before any local it captured goes out of scope.
    scan.join();
    QApplication::restoreOverrideCursor();
    // A cancel given during a try that then succeeds still returns false.
    return !cancelled;
}

} // namespace dactyl::device
