#include "ui/data_exchange.h"

#include "ui/prompts.h"
#include "ui/template_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace dactyl::ui {

QString notAPositiveIntegerMessage() {
    return QStringLiteral("请输入一个正整数。");
}
QString notAnIntegerMessage() {
    return QStringLiteral("请输入一个整数。");
}
QString outOfRangeMessage(long long low, long long high) {
    return QStringLiteral("请输入一个 %1 至 %2 之间的整数。").arg(low).arg(high);
}

DataExchange::DataExchange(TemplateDialog& dialog, Direction direction)
    : dialog_(dialog), direction_(direction) {}

void DataExchange::fail(int id, const QString& message) {
    ok_ = false;
    prompts().message(message);
    if (auto* edit = dialog_.controlAs<QLineEdit>(id)) {
        edit->setFocus();
        edit->selectAll();
    }
}

void DataExchange::text(int id, QString& value) {
    if (!ok_)
        return;
    QWidget* w = dialog_.control(id);
    if (taking()) {
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            value = edit->text();
        else if (auto* multi = qobject_cast<QPlainTextEdit*>(w))
            value = multi->toPlainText();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            value = combo->currentText();
        else
            value = dialog_.caption(id);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != value)
            edit->setText(value);
    } else {
        dialog_.setCaption(id, value);
    }
}

void DataExchange::comboIndex(int id, int& value) {
    if (!ok_)
        return;
    auto* combo = dialog_.controlAs<QComboBox>(id);
    if (!combo)
        return;
    if (taking())
        value = combo->currentIndex();
    else
        combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : -1);
}

void DataExchange::check(int id, int& value) {
    if (!ok_)
        return;
    auto* box = dialog_.controlAs<QCheckBox>(id);
    if (!box)
        return;
    if (taking())
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

namespace {

// Leading and trailing blanks are allowed, nothing else.
bool parseNumber(const QString& text, bool allowSign, long long& out) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 19)
        return false;
    bool ok = false;
    if (!allowSign && (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))))
        return false;
    out = t.toLongLong(&ok, 10);
    return ok;
}

} // namespace

void DataExchange::unsignedNumber(int id, unsigned& value, unsigned low, unsigned high) {
    if (!ok_)
        return;
    if (!taking()) {
        QString t = QString::number(value);
        text(id, t);
        return;
    }
    QString t;
    text(id, t);
    long long number = 0;
    if (!parseNumber(t, false, number) || number > UINT_MAX)
        return fail(id, notAPositiveIntegerMessage());
    if (number < low || number > high)
        return fail(id, outOfRangeMessage(low, high));
    value = static_cast<unsigned>(number);
}

void DataExchange::signedNumber(int id, int& value, int low, int high) {
    if (!ok_)
        return;
    if (!taking()) {
        QString t = QString::number(value);
        text(id, t);
        return;
    }
    QString t;
    text(id, t);
    long long number = 0;
    if (!parseNumber(t, true, number) || number < INT_MIN || number > INT_MAX)
        return fail(id, notAnIntegerMessage());
    if (number < low || number > high)
        return fail(id, outOfRangeMessage(low, high));
    value = static_cast<int>(number);
}

} // namespace dactyl::ui
