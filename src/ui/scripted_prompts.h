#pragma once
// Prompts for tests: answers from a script, in order, and a record of every
// text shown. With the script empty, message boxes answer Ok (or Yes) and
// dialogs are cancelled.
//
// The tool's own dialogs are answered by steps that act on the dialog as an
// operator would (type a value, press a button). Steps have their own queue:
// each is applied to the dialog that is up, and a dialog a step left open
// (a refused value) gets the next step; with no step left it is cancelled.
// A progress dialog takes the next step of a queue of its own (none: it is
// left alone until the work ends).
#include "ui/prompts.h"

#include <QDialog>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace dactyl::ui {

class ScriptedPrompts final : public Prompts {
public:
    enum class Kind { Message, OpenFiles, SaveFile, BrowseFolder };
    struct Shown {
        Kind kind;
        QString text; // message text, folder prompt, or the file filter
        QString caption;
        MessageButtons buttons = MessageButtons::Ok;
        FileDialogRequest request;
        MessageIcon icon = MessageIcon::Standard;
    };

    // Next answers, consumed in order by whichever prompt comes next.
    void answer(Answer a);
    void answerFiles(const QStringList& files); // empty list: cancel
    void answerPath(const QString& path);       // save or folder; empty: cancel
    using DialogStep = std::function<void(QDialog&)>;
    void answerDialog(DialogStep step);
    void answerProgress(DialogStep step);

    std::vector<Shown> shown() const;
    QStringList messages() const; // texts of the message boxes, in order
    void clear();
    size_t pendingAnswers() const;
    size_t pendingDialogSteps() const;
    // Titles of the dialogs run (progress not counted), in order.
    QStringList dialogTitles() const;

    Answer message(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                   const QString& caption = {}, MessageIcon icon = MessageIcon::Standard) override;
    QStringList openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;
    QString browseFolder(const QString& title, const QString& prompt,
                         const QString& startFolder) override;
    int runDialog(QDialog& dialog) override;
    void showProgress(QDialog& progress) override;

private:
    using Reply = std::variant<Answer, QStringList, QString>;
    bool next(Reply& reply);
    // The next dialog step, or an empty one; taken under the lock and run
    // without it, since a step may open a message box.
    DialogStep takeStep(std::deque<DialogStep>& steps);
    void recordDialog(const QDialog& dialog);

    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<Shown> shown_;
    std::deque<DialogStep> dialogSteps_;
    std::deque<DialogStep> progressSteps_;
    QStringList dialogTitles_;
};

} // namespace dactyl::ui
