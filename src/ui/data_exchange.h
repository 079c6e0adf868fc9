#pragma once
// Moves values between a dialog's controls and its fields, one call per bound
// control. Taking checks numbers; the first bad value shows the toolkit's
// message, puts the focus on that control and ends the exchange (the later
// calls do nothing and ok() stays false).
#include <QString>
#include <climits>

namespace dactyl::ui {

class TemplateDialog;

// The toolkit's own messages for numbers typed into edit boxes.
QString notAPositiveIntegerMessage();                     // "请输入一个正整数。"
QString notAnIntegerMessage();                            // "请输入一个整数。"
QString outOfRangeMessage(long long low, long long high); // "请输入一个 %1 至 %2 之间的整数。"

class DataExchange {
public:
    enum Direction { Take, Push };
    DataExchange(TemplateDialog& dialog, Direction direction);

    bool taking() const { return direction_ == Take; }
    bool ok() const { return ok_; }

    void text(int id, QString& value);
    void comboIndex(int id, int& value);
    void check(int id, int& value);
    void unsignedNumber(int id, unsigned& value, unsigned low = 0, unsigned high = UINT_MAX);
    void signedNumber(int id, int& value, int low = INT_MIN, int high = INT_MAX);

private:
    void fail(int id, const QString& message);

    TemplateDialog& dialog_;
    Direction direction_;
    bool ok_ = true;
};

} // namespace dactyl::ui
