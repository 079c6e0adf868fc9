#pragma once
// CJ_EditEx: an edit box for a 32-bit value typed as up to 8 hexadecimal
// digits, red on white; shows its whole text as a tooltip when it does not fit.
#include <QLineEdit>

namespace dactyl::ui {

class CJ_EditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit CJ_EditEx(QWidget* parent = nullptr);

    // True when the text is wider than the visible area (the tooltip is then set).
    bool textOverflows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateOverflowTip();
};

} // namespace dactyl::ui
