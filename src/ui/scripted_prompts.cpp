/*
 * ScriptedPrompts answers prompts from queues a test fills beforehand and records what was asked.
 * Message, file and folder prompts add a Shown entry and take the front of one shared reply queue,
 * whatever kind of reply that is. A reply of the wrong kind is still consumed, and the prompt
 * falls back to its default. The tool's own dialogs and progress dialogs draw steps from two
 * separate queues; takeStep removes a step under the mutex and the caller runs it outside it.
 * Every queue and record is touched only under the one mutex, so a test may feed and inspect it
 * from any thread.
 */
#include "ui/scripted_prompts.h"

namespace dactyl::ui {

// Answers, file lists and paths share one queue, so they must be queued in the order the prompts
// will appear.
void ScriptedPrompts::answer(Answer a) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(a);
}

void ScriptedPrompts::answerFiles(const QStringList& files) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(files);
}

void ScriptedPrompts::answerPath(const QString& path) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(path);
}

void ScriptedPrompts::answerDialog(DialogStep step) {
    std::lock_guard lock(mutex_);
    dialogSteps_.push_back(std::move(step));
}

void ScriptedPrompts::answerProgress(DialogStep step) {
    std::lock_guard lock(mutex_);
    progressSteps_.push_back(std::move(step));
}

// Returns a copy, so the caller may read it while prompts keep being recorded.
std::vector<ScriptedPrompts::Shown> ScriptedPrompts::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

QStringList ScriptedPrompts::messages() const {
    std::lock_guard lock(mutex_);
    QStringList texts;
    for (const Shown& s : shown_)
        if (s.kind == Kind::Message)
            texts << s.text;
    return texts;
}

// Empties every queue and record, including unused answers and steps.
void ScriptedPrompts::clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
    script_.clear();
    dialogSteps_.clear();
    progressSteps_.clear();
    dialogTitles_.clear();
}

size_t ScriptedPrompts::pendingAnswers() const {
    std::lock_guard lock(mutex_);
    return script_.size();
}

size_t ScriptedPrompts::pendingDialogSteps() const {
    std::lock_guard lock(mutex_);
    return dialogSteps_.size();
}

QStringList ScriptedPrompts::dialogTitles() const {
    std::lock_guard lock(mutex_);
    return dialogTitles_;
}

// Example: with two steps queued, the first call returns the first step and leaves one; with none
// queued, it returns an empty function, which reads as false.
ScriptedPrompts::DialogStep ScriptedPrompts::takeStep(std::deque<DialogStep>& steps) {
    std::lock_guard lock(mutex_);
    if (steps.empty())
        return {};
    DialogStep step = std::move(steps.front());
    steps.pop_front();
    return step;
}

void ScriptedPrompts::recordDialog(const QDialog& dialog) {
    std::lock_guard lock(mutex_);
    dialogTitles_ << dialog.windowTitle();
}

// The caller must already hold mutex_; only the locking prompt methods call it.
bool ScriptedPrompts::next(Reply& reply) {
    if (script_.empty())
        return false;
    reply = script_.front();
    script_.pop_front();
    return true;
}

Answer ScriptedPrompts::message(const QString& text, MessageButtons buttons, const QString& caption,
                                MessageIcon icon) {
    std::lock_guard lock(mutex_);
    shown_.push_back(
        {Kind::Message, text, caption.isEmpty() ? applicationTitle() : caption, buttons, {}, icon});
    Reply reply;
    if (next(reply))
        if (const Answer* a = std::get_if<Answer>(&reply))
            return *a;
    // With no matching reply, a Yes/No box answers Yes and any other box answers Ok.
    return buttons == MessageButtons::YesNo ? Answer::Yes : Answer::Ok;
}

QStringList ScriptedPrompts::openFiles(const FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back({Kind::OpenFiles, request.filter, {}, MessageButtons::Ok, request});
    Reply reply;
    if (next(reply)) {
        if (const QStringList* files = std::get_if<QStringList>(&reply))
            return *files;
        // A single path also answers an open dialog; an empty path counts as a cancel.
        if (const QString* file = std::get_if<QString>(&reply))
            return file->isEmpty() ? QStringList() : QStringList{*file};
    }
    return {};
}

QString ScriptedPrompts::saveFile(const FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back({Kind::SaveFile, request.filter, {}, MessageButtons::Ok, request});
    Reply reply;
    if (next(reply))
        if (const QString* path = std::get_if<QString>(&reply))
            return withDefaultExtension(*path, request.defaultExtension);
    return {};
}

QString ScriptedPrompts::browseFolder(const QString& title, const QString& prompt,
                                      const QString& startFolder) {
    std::lock_guard lock(mutex_);
    // Only the start folder is kept in the record's request; the prompt goes in text and the title
    // in caption.
    FileDialogRequest request;
    request.folder = startFolder;
    shown_.push_back({Kind::BrowseFolder, prompt, title, MessageButtons::Ok, request});
    Reply reply;
    if (next(reply))
        if (const QString* path = std::get_if<QString>(&reply))
            return *path;
    return {};
}

} // namespace dactyl::ui

namespace dactyl::ui {

int ScriptedPrompts::runDialog(QDialog& dialog) {
    recordDialog(dialog);
    // Starts as Rejected, so a dialog that the steps never accept reports Rejected.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // Each step acts on the dialog. A step that accepts or rejects it hides it and ends the loop,
    // while one that leaves it open lets the next step act on it.
    while (dialog.isVisible()) {
        const DialogStep step = takeStep(dialogSteps_);
        if (!step)
            break;
        step(dialog);
    }
    // With no steps left and the dialog still up, it is cancelled.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void ScriptedPrompts::showProgress(QDialog& progress) {
    progress.show();
    // A progress dialog takes at most one step; without one it is only shown.
    if (const DialogStep step = takeStep(progressSteps_))
        step(progress);
}

} // namespace dactyl::ui
