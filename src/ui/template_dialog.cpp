/*
 * TemplateDialog builds a QDialog from a DialogLayout table. DialogUnits turns the table's
 * dialog-unit coordinates into pixels from the average letter width and line height of the
 * layout's font. createControl makes one widget per entry, and the constructor places it, applies
 * the Hidden and Disabled style bits, indexes it by id and gives it an accessible name. An input
 * with no accessible name of its own takes the text of the label just before it; labelledBy_ keeps
 * that pairing so that setCaption can rename the input when the label changes. Callers then reach
 * controls by id through the caption, visibility, enabling, geometry and click or selection
 * members.
 */
#include "ui/template_dialog.h"

#include "ui/group_frame.h"
#include "ui/hex_edit.h"
#include "ui/picture_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace dactyl::ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average letter width, rounded.
    baseX_ = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

int DialogUnits::x(int units) const {
    // A horizontal unit is a quarter of the base width, rounded. Example: with baseX_ 6, 50 units
    // give (300 + 2) / 4 = 75 pixels.
    return (units * baseX_ + 2) / 4;
}
int DialogUnits::y(int units) const {
    // A vertical unit is an eighth of the line height, rounded. Example: with baseY_ 13, 12 units
    // give (156 + 4) / 8 = 20 pixels.
    return (units * baseY_ + 4) / 8;
}

QRect DialogUnits::rect(int x0, int y0, int w, int h) const {
    const int left = x(x0), top = y(y0);
    // Width and height are taken from converted edges, not converted sizes, so controls that touch
    // in units also touch in pixels. Each is kept at least 1. Example with baseX_ 6: x0 = 1 and w
    // = 2 give left 2 and right 5, so the width is 3.
    return QRect(left, top, std::max(1, x(x0 + w) - left), std::max(1, y(y0 + h) - top));
}

namespace {

QFont dialogFont(const DialogLayout& layout) {
    QFont font(QString::fromUtf8(layout.fontFamily));
    font.setPointSize(layout.fontPointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

bool isInput(ControlKind kind) {
    return kind == ControlKind::Edit || kind == ControlKind::HexEdit ||
           kind == ControlKind::ComboBox || kind == ControlKind::ListView;
}

// Typed or pasted letters become upper case where they were put; the cursor
// and selection stay where they were.
void forceUpperCase(QLineEdit* edit) {
    // textEdited fires only for edits by the user, and setText does not emit it, so the
    // replacement does not retrigger this handler.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const int cursor = edit->cursorPosition();
        edit->setText(text.toUpper());
        edit->setCursorPosition(cursor);
    });
}

void forceUpperCase(QPlainTextEdit* edit) {
    QObject::connect(edit->document(), &QTextDocument::contentsChange, edit,
                     [edit](int position, int, int added) {
                         // A whole new text counts the closing paragraph too.
                         const int end = edit->document()->characterCount() - 1;
                         QTextCursor range(edit->document());
                         range.setPosition(std::min(position, end));
                         range.setPosition(std::min(position + added, end),
                                           QTextCursor::KeepAnchor);
                         const QString text = range.selectedText();
                         const QString upper = text.toUpper();
                         // Inserting the upper-case text emits contentsChange again; on that
                         // second pass the text already matches, which ends the recursion.
                         if (upper == text)
                             return; // also ends the change this replacement makes
                         const QTextCursor typing = edit->textCursor();
                         const int anchor = typing.anchor(), cursor = typing.position();
                         // Joining the previous edit block makes the user's typing and the
                         // conversion a single undo step.
                         range.joinPreviousEditBlock();
                         range.insertText(upper);
                         range.endEditBlock();
                         // The text length may change, so the saved anchor and cursor are clamped
                         // to the new length before the selection is restored.
                         const int last = edit->document()->characterCount() - 1;
                         QTextCursor restored = edit->textCursor();
                         restored.setPosition(std::min(anchor, last));
                         restored.setPosition(std::min(cursor, last), QTextCursor::KeepAnchor);
                         edit->setTextCursor(restored);
                     });
}

} // namespace

TemplateDialog::TemplateDialog(const DialogLayout& layout, QWidget* parent)
    : QDialog(parent), units_(dialogFont(layout)) {
    setFont(dialogFont(layout));
    setWindowTitle(QString::fromUtf8(layout.title));
    resize(units_.x(layout.width), units_.y(layout.height));

    // A value of 0 means no label is waiting to name an input.
    int lastLabel = 0;
    QString lastLabelText;
    QList<QWidget*> frames;
    for (const ControlEntry& c : layout.controls) {
        QWidget* widget = createControl(c);
        // Combo boxes get a height of 0 from the table; the next statement gives them their real
        // height.
        widget->setGeometry(units_.rect(c.x, c.y, c.w, c.kind == ControlKind::ComboBox ? 0 : c.h));
        if (c.kind == ControlKind::ComboBox)
            widget->setGeometry(widget->x(), widget->y(), widget->width(),
                                std::max(widget->sizeHint().height(), units_.y(12)));
        if (c.style & Hidden)
            widget->setVisible(false);
        if (c.style & Disabled)
            widget->setEnabled(false);
        // Entries carrying kStaticId are not indexed, so control() cannot reach them.
        if (c.id != kStaticId)
            byId_.insert(c.id, widget);
        // Every control, including static ones, carries its id as the controlId property.
        widget->setProperty("controlId", c.id);

        // Accessible names: the caption, or for an input the caption of its label.
        QString name = QString::fromUtf8(c.caption ? c.caption : "");
        if (c.accessibleName)
            name = QString::fromUtf8(c.accessibleName);
        else if (isInput(c.kind)) {
            name = lastLabelText;
            // The pairing is kept only when both the label and the input have real ids.
            if (lastLabel != kStaticId && lastLabel != 0 && c.id != kStaticId)
                labelledBy_.insert(c.id, lastLabel);
        }
        widget->setAccessibleName(name.trimmed());
        // Group boxes and lines neither name an input nor reset the waiting label, so a frame
        // between a label and its input does not break the pairing.
        if (c.kind == ControlKind::Label) {
            lastLabel = c.id;
            lastLabelText = QString::fromUtf8(c.caption);
        } else if (c.kind != ControlKind::GroupBox && c.kind != ControlKind::HLine &&
                   c.kind != ControlKind::VLine) {
            // A label names only the one input that follows it.
            lastLabel = 0;
            lastLabelText.clear();
        }
        if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::HLine ||
            c.kind == ControlKind::VLine)
            frames.append(widget);
    }
    // Frames lie beneath the controls they surround and never take the mouse.
    for (QWidget* frame : frames) {
        // lower() puts each frame at the bottom of the sibling stack, so the controls inside it
        // paint over it.
        frame->lower();
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QWidget* TemplateDialog::createControl(const ControlEntry& c) {
    const QString caption = QString::fromUtf8(c.caption ? c.caption : "");
    switch (c.kind) {
    case ControlKind::GroupBox:
        return new GroupFrame(caption, this);
    case ControlKind::Label: {
        auto* label = new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        // A label at least 16 units high wraps its text.
        label->setWordWrap(c.h >= 16); // room for more than one line
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(caption, this);
        // Enter presses a default button only where the dialog wants it.
        button->setAutoDefault(false);
        button->setDefault(c.style & DefaultButton);
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(caption, this);
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // The caption lists the items one per line; "A\nB" gives two items. An index of -1 leaves
        // none shown as selected.
        if (!caption.isEmpty())
            combo->addItems(caption.split(QLatin1Char('\n')));
        combo->setCurrentIndex(-1);
        return combo;
    }
    case ControlKind::Edit: {
        if (c.style & MultiLine) {
            auto* edit = new QPlainTextEdit(caption, this);
            edit->setReadOnly(c.style & ReadOnly);
            if (c.style & UpperCase)
                forceUpperCase(edit);
            if (c.style & NoBorder) {
                edit->setFrameShape(QFrame::NoFrame);
                // Clearing the frame and both background fills lets the parent's background show
                // through.
                edit->viewport()->setAutoFillBackground(false);
                edit->setAutoFillBackground(false);
            }
            return edit;
        }
        auto* edit = new QLineEdit(caption, this);
        edit->setReadOnly(c.style & ReadOnly);
        if (c.style & DigitsOnly)
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
        if (c.style & UpperCase)
            forceUpperCase(edit);
        if (c.style & NoBorder)
            edit->setFrame(false);
        return edit;
    }
    case ControlKind::HexEdit: {
        auto* edit = new CJ_EditEx(this);
        edit->setText(caption);
        edit->setReadOnly(c.style & ReadOnly);
        return edit;
    }
    case ControlKind::Picture:
        return new PictureBox(this);
    case ControlKind::Icon: {
        auto* icon = new QLabel(this);
        icon->setAlignment(Qt::AlignCenter);
        return icon;
    }
    case ControlKind::ListView: {
        // A one-column table whose header is the caption, selecting one whole row at a time and
        // never editing in place.
        auto* list = new QTableWidget(0, 1, this);
        list->setHorizontalHeaderLabels({caption});
        list->verticalHeader()->setVisible(false);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setShowGrid(true);
        list->horizontalHeader()->setStretchLastSection(true);
        return list;
    }
    case ControlKind::HLine:
    case ControlKind::VLine: {
        auto* line = new QFrame(this);
        line->setFrameShape(c.kind == ControlKind::HLine ? QFrame::HLine : QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    }
    // Reached only for a kind that no case returns from; it gives a blank widget so the
    // constructor still has something to place.
    return new QWidget(this);
}

QWidget* TemplateDialog::control(int id) const {
    // Null for an unknown id and for any kStaticId entry.
    return byId_.value(id, nullptr);
}

QString TemplateDialog::caption(int id) const {
    QWidget* w = control(id);
    // Hex edits derive from QLineEdit and return their text. Combo boxes give the current item's
    // text, and lists, pictures and icons give an empty string.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<GroupFrame*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return {};
}

void TemplateDialog::setCaption(int id, const QString& text) {
    QWidget* w = control(id);
    if (!w)
        return;
    // A combo box, list or picture keeps its content here; only its accessible name changes below.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* g = qobject_cast<GroupFrame*>(w))
        g->setTitle(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(text);
    // Edit fields keep the name taken from their label, because their text is a value and not a
    // name.
    const bool isValue = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
    if (!isValue)
        w->setAccessibleName(text.trimmed());
    // Every input paired with this label in the constructor takes the new text as its accessible
    // name.
    for (auto it = labelledBy_.cbegin(); it != labelledBy_.cend(); ++it)
        if (it.value() == id)
            if (QWidget* input = control(it.key()))
                input->setAccessibleName(text.trimmed());
}

void TemplateDialog::setControlVisible(int id, bool visible) {
    if (QWidget* w = control(id))
        w->setVisible(visible);
}

void TemplateDialog::setControlEnabled(int id, bool enabled) {
    if (QWidget* w = control(id))
        w->setEnabled(enabled);
}

bool TemplateDialog::isControlVisible(int id) const {
    QWidget* w = control(id);
    // isHidden reads the control's own flag, so a control not set hidden reports visible even
    // before the dialog is shown.
    return w && !w->isHidden();
}

bool TemplateDialog::isControlEnabled(int id) const {
    QWidget* w = control(id);
    return w && w->isEnabled();
}

void TemplateDialog::onClicked(int id, std::function<void()> handler) {
    // An id that is not a button only logs a warning; the handler is dropped.
    if (auto* button = controlAs<QAbstractButton>(id))
        connect(button, &QAbstractButton::clicked, this, [h = std::move(handler)] { h(); });
    else
        qWarning("onClicked: control %d is not a button of this dialog", id);
}

void TemplateDialog::onSelChange(int id, std::function<void()> handler) {
    // activated: only a selection made by the user, not one set by the program.
    if (auto* combo = controlAs<QComboBox>(id))
        connect(combo, &QComboBox::activated, this, [h = std::move(handler)] { h(); });
    else
        qWarning("onSelChange: control %d is not a combo box of this dialog", id);
}

QRect TemplateDialog::controlGeometry(int id) const {
    QWidget* w = control(id);
    // Pixels relative to the dialog; an unknown id gives an empty rectangle.
    return w ? w->geometry() : QRect();
}

} // namespace dactyl::ui
