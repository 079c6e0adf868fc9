#pragma once
// Everything that asks the operator: message boxes, file and folder dialogs,
// and the tool's own small dialogs (port choice, number dialogs, progress).
// Production shows Qt dialogs; tests install ScriptedPrompts. Message boxes
// and file dialogs may be asked from any thread (the Qt implementation runs
// them on the interface thread); the tool's own dialogs are widgets built by
// the caller, so they are run on the interface thread.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace dactyl::ui {

enum class MessageButtons { Ok, YesNo, OkCancel };
enum class Answer { Ok, Cancel, Yes, No };
// The icon of a message box: Standard is a warning on an OK box and a question
// on the others; Information marks a result that went well.
enum class MessageIcon { Standard, Information };

// A file dialog as the callers describe it. The filter uses the classic form
// "Description(*.ext)|*.ext|All File(*.*)|*.*||".
struct FileDialogRequest {
    QString filter;
    QString defaultExtension; // "bmp" or "*.bmp"; added when the typed name has none
    QString fileName;         // initial file name
    QString folder;           // initial folder; empty: the last one of this kind
    bool multiple = false;    // open dialogs only
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // A message box; caption empty means the application's title.
    virtual Answer message(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                           const QString& caption = {},
                           MessageIcon icon = MessageIcon::Standard) = 0;
    // Chosen files, or empty when cancelled.
    virtual QStringList openFiles(const FileDialogRequest& request) = 0;
    // Chosen file, or empty when cancelled.
    virtual QString saveFile(const FileDialogRequest& request) = 0;
    // Chosen folder, or empty when cancelled.
    virtual QString browseFolder(const QString& title, const QString& prompt,
                                 const QString& startFolder) = 0;
    // Runs a dialog the caller built until it closes; QDialog's result code
    // (Accepted or Rejected). Interface thread only.
    virtual int runDialog(QDialog& dialog) = 0;
    // Shows a progress dialog that stays up while the caller's work goes on;
    // the caller closes it. Interface thread only.
    virtual void showProgress(QDialog& progress) = 0;
};

// The application's title shown on message boxes ("Dactyl" unless set).
QString applicationTitle();
void setApplicationTitle(const QString& title);

// The process-wide prompts; tests may install another (nullptr restores Qt's).
Prompts& prompts();
void setPrompts(Prompts* replacement);

// "A(*.a)|*.a|B(*.b)|*.b||" -> "A(*.a) (*.a);;B(*.b) (*.b)" in Qt's form; a
// description that already ends with its patterns in brackets is kept as it is.
QString toQtFilter(const QString& classicFilter);
// Appends the default extension to a name that has none.
QString withDefaultExtension(const QString& path, const QString& defaultExtension);

// Production prompts: Qt dialogs owned by the active window.
class QtPrompts final : public Prompts {
public:
    Answer message(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                   const QString& caption = {}, MessageIcon icon = MessageIcon::Standard) override;
    QStringList openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;
    QString browseFolder(const QString& title, const QString& prompt,
                         const QString& startFolder) override;
    int runDialog(QDialog& dialog) override;
    void showProgress(QDialog& progress) override;
};

} // namespace dactyl::ui
