#pragma once
// A modal dialog built from a control table. Controls are looked up by their
// numeric id; handlers are attached per id, as in a message map.
#include "ui/dialog_template.h"

#include <QDialog>
#include <QHash>
#include <QRect>
#include <functional>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace dactyl::ui {

// Dialog-unit conversion with the metrics of a font: horizontal units are a
// quarter of the average letter width, vertical units an eighth of the height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int w, int h) const;
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_ = 6;
    int baseY_ = 13;
};

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TemplateDialog(const DialogLayout& layout, QWidget* parent = nullptr);

    // The control with this id, or nullptr.
    QWidget* control(int id) const;
    template <class T> T* controlAs(int id) const { return qobject_cast<T*>(control(id)); }
    QList<int> controlIds() const { return byId_.keys(); }

    // Caption of a control (button, check box, label, group box, edit text).
    QString caption(int id) const;
    // Sets a caption and keeps the accessible names of the control and of an
    // input it labels in step.
    void setCaption(int id, const QString& text);
    void setControlVisible(int id, bool visible);
    void setControlEnabled(int id, bool enabled);
    bool isControlVisible(int id) const; // as set, regardless of the window being shown
    bool isControlEnabled(int id) const;

    // Handlers, as in a message map: a button or check box click by the user,
    // a combo box selection changed by the user.
    void onClicked(int id, std::function<void()> handler);
    void onSelChange(int id, std::function<void()> handler);

    const DialogUnits& units() const { return units_; }
    // Geometry of a control in dialog pixels (client coordinates).
    QRect controlGeometry(int id) const;

private:
    QWidget* createControl(const ControlEntry& layout);

    DialogUnits units_;
    QHash<int, QWidget*> byId_;
    QHash<int, int> labelledBy_; // input id -> label id
};

} // namespace dactyl::ui
