#include "ui/text_fit.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace dactyl::ui {

namespace {

// Room between a cell and the next column.
qreal columnGap(const QFontMetricsF& metrics) {
    return metrics.horizontalAdvance(QLatin1Char(' ')) * 3;
}

struct Cell {
    QString text;
    int tabsBefore = 0; // the run of tabs that leads to this cell (0 for the first)
};

// A line as cells; a trailing run of tabs leads to no cell and is dropped.
QList<Cell> cellsOf(const QString& line) {
    QList<Cell> cells{Cell{}};
    int run = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char('\t')) {
            ++run;
            continue;
        }
        if (run > 0) {
            cells.append(Cell{{}, run});
            run = 0;
        }
        cells.last().text += c;
    }
    return cells;
}

// The tabs a line ends with; they lead to no cell but still take room.
int trailingTabs(const QString& line) {
    int run = 0;
    while (run < line.size() && line[line.size() - 1 - run] == QLatin1Char('\t'))
        ++run;
    return run == line.size() ? 0 : run;
}

struct Layout {
    QList<qreal> stops;
    qreal distance = 0; // between the stops after the listed ones (all of them when none are)
    qreal width = 0;    // of the widest line
};

Layout layOut(const QStringList& lines, const QFontMetricsF& metrics) {
    const qreal gap = columnGap(metrics);
    QList<QList<Cell>> table;
    int columns = 0;
    qreal widestCell = 0;
    for (const QString& line : lines) {
        table.append(cellsOf(line));
        columns = std::max(columns, int(table.last().size()));
        for (const Cell& cell : table.last())
            widestCell = std::max(widestCell, metrics.horizontalAdvance(cell.text));
    }

    Layout layout;
    const qreal uniform = std::ceil(widestCell + gap);
    QList<qreal> columnStarts{0};
    bool aligned = true;
    for (int column = 1; column < columns && aligned; ++column) {
        // Where each line's previous cell ends, and how many tabs follow it.
        QList<std::pair<qreal, int>> ends;
        qreal widest = 0;
        int mostTabs = 0;
        for (const auto& cells : table)
            if (cells.size() > column) {
                const qreal end =
                    columnStarts.last() + metrics.horizontalAdvance(cells[column - 1].text);
                ends.append({end, cells[column].tabsBefore});
                widest = std::max(widest, end);
                mostTabs = std::max(mostTabs, cells[column].tabsBefore);
            }
        const qreal start = std::ceil(widest + gap);
        // A run of k tabs passes k stops: the column's, and k - 1 stops between
        // the end of every cell followed by k tabs and the end of every cell
        // followed by fewer.
        QList<qreal> between;
        for (int m = mostTabs - 1; m >= 1; --m) {
            qreal after = 0, before = start;
            for (const auto& [end, tabs] : ends) {
                if (tabs > m)
                    after = std::max(after, end);
                else
                    before = std::min(before, end);
            }
            const qreal stop = std::floor(after) + 1 + (mostTabs - 1 - m);
            if (stop > before || (!between.isEmpty() && stop <= between.last())) {
                aligned = false;
                break;
            }
            between.append(stop);
        }
        layout.stops += between;
        layout.stops.append(start);
        columnStarts.append(start);
    }
    if (!aligned) {
        layout.stops.clear();
        layout.distance = uniform;
        for (int row = 0; row < table.size(); ++row) {
            qreal x = 0;
            for (const Cell& cell : table[row]) {
                if (cell.tabsBefore > 0)
                    x = (std::floor(x / uniform) + cell.tabsBefore) * uniform;
                x += metrics.horizontalAdvance(cell.text);
            }
            if (const int tabs = trailingTabs(lines[row]))
                x = (std::floor(x / uniform) + tabs) * uniform;
            layout.width = std::max(layout.width, x);
        }
        return layout;
    }
    // Lined up: every cell starts at its column; tabs past the last column
    // advance by the gap.
    layout.distance = std::ceil(gap);
    for (int row = 0; row < table.size(); ++row) {
        const auto& cells = table[row];
        const int last = int(cells.size()) - 1;
        qreal x = columnStarts[last] + metrics.horizontalAdvance(cells[last].text);
        x += trailingTabs(lines[row]) * layout.distance;
        layout.width = std::max(layout.width, x);
    }
    return layout;
}

void applyTabs(QTextDocument* document, const Layout& layout) {
    QTextOption option = document->defaultTextOption();
    QList<QTextOption::Tab> tabs;
    for (qreal stop : layout.stops)
        tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
    option.setTabs(tabs);
    option.setTabStopDistance(layout.distance);
    document->setDefaultTextOption(option);
}

void fitEdit(QPlainTextEdit* edit, const QFont& preferred, qreal minPointSize) {
    const QStringList lines = edit->toPlainText().split(QLatin1Char('\n'));
    const qreal margins = 2 * edit->document()->documentMargin();
    const QSize room = edit->contentsRect().size();
    QFont font = preferred;
    Layout layout;
    for (qreal size = preferred.pointSizeF(); size >= minPointSize; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetricsF metrics(font);
        layout = layOut(lines, metrics);
        const qreal height = lines.size() * metrics.lineSpacing() + margins;
        if (layout.width + margins <= room.width() && height <= room.height())
            break;
    }
    edit->setFont(font);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    applyTabs(edit->document(), layout);
}

} // namespace

QList<qreal> ColumnTabStops(const QStringList& lines, const QFontMetricsF& metrics,
                            qreal* uniform) {
    const Layout layout = layOut(lines, metrics);
    if (uniform)
        *uniform = layout.distance;
    return layout.stops;
}

void KeepTextFitted(QPlainTextEdit* edit, qreal minPointSize) {
    const QFont preferred = edit->font();
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                     [edit, preferred, minPointSize] { fitEdit(edit, preferred, minPointSize); });
    fitEdit(edit, preferred, minPointSize);
}

bool FitLabelText(QLabel* label, const QFont& preferred, int minPixelSize) {
    const QRect room = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    QFont font = preferred;
    bool fits = false;
    for (int size = preferred.pixelSize(); size >= minPixelSize && !fits; --size) {
        font.setPixelSize(size);
        const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                             flags, label->text());
        fits = needed.width() <= room.width() && needed.height() <= room.height();
    }
    label->setFont(font);
    label->setToolTip(fits ? QString() : label->text());
    return fits;
}

} // namespace dactyl::ui
