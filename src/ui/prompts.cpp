/*
 * Provides the process-wide prompt object and its Qt implementation. prompts() returns whatever
 * setPrompts installed, or else one static QtPrompts. Each QtPrompts message, file and folder
 * dialog is built inside callOnInterfaceThread, parented to the active modal widget or active
 * window, and made modal to it. File dialogs turn the caller's classic pipe-separated filter into
 * Qt's form with toQtFilter. They start in the request's folder, or in the folder last chosen for
 * the same filter kind, and they record that folder after an accepted choice. The application
 * title sits behind a mutex so that any thread may read or set it.
 */
#include "ui/prompts.h"

#include "ui/ui_bridge.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <mutex>

namespace dactyl::ui {

namespace {

std::mutex titleMutex;
QString& titleStorage() {
    static QString title = QStringLiteral("Dactyl");
    return title;
}

// Not owned: setPrompts only stores the pointer, so an installed object must outlive its use and
// be reset with nullptr before it is destroyed.
std::atomic<Prompts*> installed{nullptr};

// A modal dialog that is already up takes precedence, so a prompt raised from inside a dialog
// stacks on that dialog rather than on the main window.
QWidget* owner() {
    QWidget* w = QApplication::activeModalWidget();
    return w ? w : QApplication::activeWindow();
}

// Modal to the window that owns it and that window's parents only, so that a
// window of its own (the virtual module's sensor) stays usable meanwhile.
// Without an owner it blocks the whole application, as before.
void modalToOwner(QWidget& dialog) {
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
}

// The folder of the file last chosen in a file dialog of each kind during this
// run. The kind is the filter's first pattern ("*.bmp", "*.mb"), alike in both
// languages. Interface thread only, as the dialogs that use it.
QHash<QString, QString>& lastFolders() {
    static QHash<QString, QString> folders;
    return folders;
}

QString dialogKind(const FileDialogRequest& request) {
    // The second pipe-separated field, trimmed. Example: "Bitmap(*.bmp)|*.bmp|All(*.*)|*.*||"
    // gives "*.bmp"; a field listing several patterns is taken whole.
    return request.filter.section(QLatin1Char('|'), 1, 1).trimmed();
}

// The request's own folder, else the last one of its kind (else the current one).
QString startFolder(const FileDialogRequest& request) {
    // An unknown kind yields an empty string, which leaves the start folder to QFileDialog.
    return request.folder.isEmpty() ? lastFolders().value(dialogKind(request)) : request.folder;
}

void rememberChosenFile(const FileDialogRequest& request, const QString& path) {
    // Only the folder of the first selected file is stored, and a later choice of the same kind
    // overwrites it.
    if (!path.isEmpty())
        lastFolders().insert(dialogKind(request), QFileInfo(path).absolutePath());
}

} // namespace

QString applicationTitle() {
    // Returns a copy made under the lock, so the caller never holds a reference into the shared
    // string.
    std::lock_guard lock(titleMutex);
    return titleStorage();
}

void setApplicationTitle(const QString& title) {
    std::lock_guard lock(titleMutex);
    titleStorage() = title;
}

Prompts& prompts() {
    static QtPrompts qtPrompts;
    Prompts* p = installed.load();
    // With nothing installed, the one static QtPrompts, created on the first call, is returned.
    return p ? *p : qtPrompts;
}

void setPrompts(Prompts* replacement) {
    installed.store(replacement);
}

QString toQtFilter(const QString& classicFilter) {
    // Fields are read in description/pattern pairs; i + 1 < size drops a trailing unpaired field.
    // Example: "Bitmap(*.bmp)|*.bmp|All(*.*)|*.*||" splits into six fields; the pairs give
    // "Bitmap(*.bmp)" and "All(*.*)", both kept as they are because each already ends with its
    // patterns in brackets; the empty pair stops the loop, and the result is
    // "Bitmap(*.bmp);;All(*.*)".
    const QStringList parts = classicFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        if (description.isEmpty() && patterns.isEmpty())
            break; // the closing "||"
        QString qtPatterns = patterns;
        // Qt separates patterns with spaces, so "*.jpg;*.jpeg" becomes "*.jpg *.jpeg". A
        // description ending in either form counts as already naming its patterns.
        qtPatterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (description.endsWith(QLatin1Char('(') + qtPatterns + QLatin1Char(')')) ||
            description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
            filters << description;
        else
            filters << description + QStringLiteral(" (") + qtPatterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

QString withDefaultExtension(const QString& path, const QString& defaultExtension) {
    QString ext = defaultExtension;
    // Leading stars and dots are stripped, so "*.bmp", ".bmp" and "bmp" all give "bmp".
    while (ext.startsWith(QLatin1Char('*')) || ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    // Example: "out" with "*.bmp" becomes "out.bmp", while "out.txt" is returned unchanged.
    if (path.isEmpty() || ext.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QLatin1Char('.') + ext;
}

Answer QtPrompts::message(const QString& text, MessageButtons buttons, const QString& caption,
                          MessageIcon icon) {
    return callOnInterfaceThread([&] {
        const QString title = caption.isEmpty() ? applicationTitle() : caption;
        // The box starts with no icon and no buttons; the switch below adds both according to the
        // button set.
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, owner());
        modalToOwner(box);
        switch (buttons) {
        case MessageButtons::Ok:
            box.setIcon(icon == MessageIcon::Information ? QMessageBox::Information
                                                         : QMessageBox::Warning);
            box.addButton(QMessageBox::Ok);
            break;
        case MessageButtons::YesNo:
            box.setIcon(QMessageBox::Question);
            box.addButton(QMessageBox::Yes);
            // No is the default, so Enter on a Yes/No box answers No.
            box.setDefaultButton(box.addButton(QMessageBox::No));
            break;
        case MessageButtons::OkCancel:
            box.setIcon(QMessageBox::Question);
            box.addButton(QMessageBox::Ok);
            box.addButton(QMessageBox::Cancel);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Ok:
            return Answer::Ok;
        // Any other result, such as Cancel on an OK/Cancel box, maps to No for a Yes/No box and to
        // Cancel otherwise.
        default:
            return buttons == MessageButtons::YesNo ? Answer::No : Answer::Cancel;
        }
    });
}

QStringList QtPrompts::openFiles(const FileDialogRequest& request) {
    return callOnInterfaceThread([&] {
        QFileDialog dialog(owner(), QString(), startFolder(request), toQtFilter(request.filter));
        modalToOwner(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
        QString ext = request.defaultExtension;
        // Every star and dot is removed, so "*.bmp" becomes "bmp" and the dialog appends it to a
        // typed name that has no suffix.
        ext.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
        dialog.setDefaultSuffix(ext);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        // A cancelled dialog or an empty selection returns an empty list, and nothing is
        // remembered.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QStringList();
        // Only the first file decides the remembered folder, even when several are selected.
        rememberChosenFile(request, dialog.selectedFiles().first());
        return dialog.selectedFiles();
    });
}

QString QtPrompts::saveFile(const FileDialogRequest& request) {
    return callOnInterfaceThread([&] {
        QFileDialog dialog(owner(), QString(), startFolder(request), toQtFilter(request.filter));
        modalToOwner(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        QString ext = request.defaultExtension;
        ext.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
        dialog.setDefaultSuffix(ext);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        rememberChosenFile(request, dialog.selectedFiles().first());
        return dialog.selectedFiles().first();
    });
}

QString QtPrompts::browseFolder(const QString& title, const QString& prompt,
                                const QString& startFolder) {
    return callOnInterfaceThread([&] {
        // The title and prompt share the window title. Example: "Export" and "Choose folder" give
        // "Export - Choose folder"; an empty title leaves the prompt alone.
        QFileDialog dialog(owner(),
                           title.isEmpty() ? prompt : title + QStringLiteral(" - ") + prompt,
                           startFolder);
        modalToOwner(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    });
}

// Runs on the calling thread without callOnInterfaceThread, so the caller must already be on the
// interface thread.
int QtPrompts::runDialog(QDialog& dialog) {
    modalToOwner(dialog);
    return dialog.exec();
}

// show() returns at once; the caller's work continues while the dialog stays up.
void QtPrompts::showProgress(QDialog& progress) {
    progress.show();
}

} // namespace dactyl::ui
