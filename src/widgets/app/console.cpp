#include "app/console.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTextCursor>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace dactyl::app {

namespace {

// Lines kept in the window; older ones scroll away.
constexpr int kMaxConsoleLines = 20000;

class ConsoleWindow;

// Guards `openWindow` against a worker posting to it while the interface thread
// closes it.
std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}
ConsoleWindow* openWindow = nullptr;

std::mutex& stdoutMutex() {
    static std::mutex m;
    return m;
}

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
        ensureCursorVisible();
        moveCursor(QTextCursor::End);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        detach();
        QPlainTextEdit::closeEvent(event);
    }

    ~ConsoleWindow() override { detach(); }

private:
    void detach() {
        std::lock_guard lock(consoleMutex());
        if (openWindow == this)
            openWindow = nullptr;
    }
};

} // namespace

void OpenConsole() {
    ConsoleWindow* w = nullptr;
    {
        std::lock_guard lock(consoleMutex());
        if (!openWindow)
            openWindow = new ConsoleWindow;
        w = openWindow;
    }
    w->show();
    w->raise();
}

void CloseConsole() {
    ConsoleWindow* w = nullptr;
    {
        std::lock_guard lock(consoleMutex());
        w = openWindow;
        openWindow = nullptr;
    }
    if (w)
        w->close(); // deletes itself
}

bool IsConsoleOpen() {
    std::lock_guard lock(consoleMutex());
    return openWindow != nullptr;
}

void ConsolePrint(const std::string& text) {
    {
        std::lock_guard lock(stdoutMutex());
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    std::lock_guard lock(consoleMutex());
    if (!openWindow)
        return;
    // Queued: a worker never waits for the interface thread; the event is
    // dropped if the window goes away first.
    QString line = QString::fromStdString(text);
    QPointer<ConsoleWindow> target(openWindow);
    QMetaObject::invokeMethod(
        openWindow,
        [target, line] {
            if (target)
                target->appendText(line);
        },
        Qt::QueuedConnection);
}

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(args);
    if (!text.empty())
        ConsolePrint(text);
}

std::string ConsoleText() {
    std::lock_guard lock(consoleMutex());
    return openWindow ? openWindow->toPlainText().toStdString() : std::string();
}

} // namespace dactyl::app
