#pragma once
// A group box drawn as dialogs draw it: an etched frame whose top line runs
// through the middle of the title. It only frames; the controls it surrounds
// are its siblings, placed by the dialog's control table.
#include <QWidget>

namespace dactyl::ui {

class GroupFrame : public QWidget {
    Q_OBJECT
public:
    explicit GroupFrame(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

} // namespace dactyl::ui
