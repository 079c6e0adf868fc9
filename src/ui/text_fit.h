#pragma once
// Whole texts in fixed-size panes: the largest font, no larger than the
// pane's own, at which the text fits; columns of tab-separated cells lined up
// on tab stops that fit their longest cell.
#include <QList>
#include <QString>

class QFont;
class QFontMetricsF;
class QLabel;
class QPlainTextEdit;

namespace dactyl::ui {

// Tab stops (pixels from the line's start) that put cell n of every line at
// the same x, where cells are separated by runs of one or more tabs (a run
// of k tabs passes k stops). Empty when no set of stops can line the cells up;
// `uniform` then gets a tab distance wide enough for every cell.
QList<qreal> ColumnTabStops(const QStringList& lines, const QFontMetricsF& metrics,
                            qreal* uniform = nullptr);

// Keeps a read-only text edit's whole text on view: at every text change it
// takes the largest font from the edit's current one down to minPointSize at
// which every line fits unwrapped, with its columns lined up; below that it
// keeps the smallest font and lets the edit scroll.
void KeepTextFitted(QPlainTextEdit* edit, qreal minPointSize);

// Sets the label's font to the largest pixel size from `preferred` down to
// minPixelSize at which its wrapped text fits the label. When even the
// smallest does not, the label's tooltip carries the whole text (it is
// cleared otherwise). Returns whether the text fits.
bool FitLabelText(QLabel* label, const QFont& preferred, int minPixelSize);

} // namespace dactyl::ui
