/*
 * CJ_EditEx is a line edit that takes at most eight hexadecimal digits and shows them red on white
 * while enabled. It keeps a tooltip holding its whole text only while that text is wider than the
 * box. The tooltip is refreshed both when the text changes and when the widget is resized, since
 * either one can make the text stop fitting.
 */
#include "ui/hex_edit.h"

#include <QFontMetrics>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

namespace dactyl::ui {

CJ_EditEx::CJ_EditEx(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(8);
    // The pattern admits zero to eight digits in either case, so an empty box is acceptable input.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), this));
    // Red on white while it takes input; disabled, it keeps the standard
    // disabled colours so that it does not look editable.
    QPalette colours = palette();
    // Only the Active and Inactive groups are recoloured; the Disabled group keeps the style's
    // colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Text, QColor(255, 0, 0));
        colours.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(colours);
    connect(this, &QLineEdit::textChanged, this, [this] { updateOverflowTip(); });
}

bool CJ_EditEx::textOverflows() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // Example: a 100-pixel content rectangle with 2-pixel text margins on each side leaves 100 - 2
    // - 2 - 4 = 92 pixels before the text counts as overflowing.
    const int room = area.width() - margins.left() - margins.right() - 4;
    return fontMetrics().horizontalAdvance(text()) > room;
}

void CJ_EditEx::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    updateOverflowTip();
}

void CJ_EditEx::updateOverflowTip() {
    // An empty tooltip removes it, so text that fits shows none.
    setToolTip(textOverflows() ? text() : QString());
}

} // namespace dactyl::ui
