#include "app/console.h"

#include "platform/diagnostics.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <atomic>
#include <cstdarg>

namespace dactyl::app {

namespace pf = dactyl::platform;

namespace {

// Lines kept in the window; older ones scroll away.
constexpr int kMaxConsoleLines = 20000;

class ConsoleWindow;

// Touched on the interface thread only; the flag is for every thread.
ConsoleWindow* openWindow = nullptr;
std::atomic<bool> consoleOpen{false};

class ConsoleWindow final : public QPlainTextEdit {
public:
    ConsoleWindow() {
        setWindowTitle(QStringLiteral("Dactyl Console"));
        setAccessibleName(QStringLiteral("Console"));
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setMaximumBlockCount(kMaxConsoleLines);
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setAttribute(Qt::WA_DeleteOnClose);
        resize(640, 360);
    }

    // Appends text that may end in the middle of a line.
    void appendText(const QString& text) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        moveCursor(QTextCursor::End);
        ensureCursorVisible();
    }

    // Routes diagnostic lines here. Printing threads only post an event, so
    // they never wait for the interface thread.
    void attach() {
        ConsoleWindow* self = this;
        pf::setDiagnosticSink([self](std::string_view text) {
            QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            QMetaObject::invokeMethod(
                self, [self, line] { self->appendText(line); }, Qt::QueuedConnection);
        });
        consoleOpen = true;
    }

    // After this no printing thread posts to the window any more; events
    // already posted are discarded with the window.
    void detach() {
        if (openWindow != this)
            return;
        pf::setDiagnosticSink({});
        openWindow = nullptr;
        consoleOpen = false;
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        detach();
        QPlainTextEdit::closeEvent(event);
    }

public:
    ~ConsoleWindow() override { detach(); }
};

} // namespace

void OpenConsole() {
    if (!openWindow) {
        openWindow = new ConsoleWindow;
        openWindow->attach();
    }
    openWindow->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        openWindow->raise();
}

void CloseConsole() {
    if (ConsoleWindow* w = openWindow) {
        w->detach();
        w->close(); // deletes itself
    }
}

bool IsConsoleOpen() {
    return consoleOpen.load();
}

void ConsolePrint(const std::string& text) {
    pf::diagnosticPrint(text);
}

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pf::diagnosticVPrintf(format, args);
    va_end(args);
}

std::string ConsoleText() {
    return openWindow ? openWindow->toPlainText().toStdString() : std::string();
}

} // namespace dactyl::app
