#pragma once
// Steps that answer the tool's own dialogs through ScriptedPrompts, as an
// operator would: type a value, pick a line, press a button.
#include "device/com_dialog.h"
#include "ui/scripted_prompts.h"
#include "ui/template_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <gtest/gtest.h>

namespace dactyl::testsupport {

// A step for a dialog of type D; fails the test when another dialog is up.
template <class D> ui::ScriptedPrompts::DialogStep onDialog(std::function<void(D&)> act) {
    return [act = std::move(act)](QDialog& dialog) {
        auto* typed = dynamic_cast<D*>(&dialog);
        ASSERT_NE(typed, nullptr) << "unexpected dialog " << dialog.windowTitle().toStdString();
        act(*typed);
    };
}

inline ui::ScriptedPrompts::DialogStep press(int buttonId) {
    return onDialog<ui::TemplateDialog>(
        [buttonId](ui::TemplateDialog& d) { d.controlAs<QAbstractButton>(buttonId)->click(); });
}
inline ui::ScriptedPrompts::DialogStep pressOk() {
    return press(1);
}
inline ui::ScriptedPrompts::DialogStep pressCancel() {
    return press(2);
}

// Types `text` into edit `editId` and presses OK.
inline ui::ScriptedPrompts::DialogStep typeAndOk(int editId, const QString& text) {
    return onDialog<ui::TemplateDialog>([editId, text](ui::TemplateDialog& d) {
        d.controlAs<QLineEdit>(editId)->setText(text);
        d.controlAs<QAbstractButton>(1)->click();
    });
}

// The number dialogs (user address, presses, counts) take their value in edit 1058.
inline ui::ScriptedPrompts::DialogStep typeNumber(unsigned number) {
    return typeAndOk(1058, QString::number(number));
}

// The COM-port choice: COM `comNumber`, then OK. A port the dialog does not
// list is put on it first, as if it had gone between listing and choosing.
inline ui::ScriptedPrompts::DialogStep choosePort(int comNumber) {
    return onDialog<device::CDLGCOM>([comNumber](device::CDLGCOM& d) {
        if (!d.selectPort(comNumber)) {
            d.controlAs<QComboBox>(1067)->addItem(QStringLiteral("COM%1").arg(comNumber));
            ASSERT_TRUE(d.selectPort(comNumber));
        }
        d.controlAs<QAbstractButton>(1)->click();
    });
}

} // namespace dactyl::testsupport
