#pragma once
// Prompts for tests: answers from a script, in order, and a record of every
// text shown. With the script empty, message boxes answer Ok (or Yes) and
// dialogs are cancelled.
#include "ui/prompts.h"

#include <deque>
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
    };

    // Next answers, consumed in order by whichever prompt comes next.
    void answer(Answer a);
    void answerFiles(const QStringList& files); // empty list: cancel
    void answerPath(const QString& path);       // save or folder; empty: cancel

    std::vector<Shown> shown() const;
    QStringList messages() const; // texts of the message boxes, in order
    void clear();
    size_t pendingAnswers() const;

    Answer message(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                   const QString& caption = {}) override;
    QStringList openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;
    QString browseFolder(const QString& title, const QString& prompt,
                         const QString& startFolder) override;

private:
    using Reply = std::variant<Answer, QStringList, QString>;
    bool next(Reply& reply);

    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<Shown> shown_;
};

} // namespace dactyl::ui
