// The custom command panel: nine raw packets typed as hex, sent one at a time
// (buttons 1122..1130) or in turn by a loop worker (box 1131).
#include "tools/tools.h"

#include "device/device_list.h"
#include "ops/results.h"
#include "ops/worker.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "toolcore/hex_text.h"
#include "ui/template_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace dactyl::tools {

namespace {

// Slot n (1..9) uses the base id plus n - 1: slot 3 reads edit 1106 and box 1115, is sent by
// button 1124 and shows its state in icon 1135. The receive box, the text box, the loop box and
// the pause edit are single controls shared by all slots.
constexpr int kSlots = 9;
constexpr int kPacketEdit = 1104;
constexpr int kLoopCheck = 1113;
constexpr int kSendButton = 1122;
constexpr int kStatusIcon = 1133;
constexpr int kRecvCheck = 1142;
constexpr int kTextCheck = 1153;
constexpr int kAutoLoop = 1131;
constexpr int kPauseEdit = 1132;

enum class Status { None, Sending, Success, Failure };

// 16 x 16: an orange arrow, a green tick, a red cross.
QPixmap statusPixmap(Status status) {
    // The transparent fill keeps the icon empty where nothing is drawn, so Status::None gives a
    // blank pixmap.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (status) {
    case Status::Sending: {
        p.setBrush(QColor(255, 140, 0));
        p.setPen(Qt::NoPen);
        const QPointF arrow[] = {{2, 5}, {9, 5}, {9, 1}, {15, 8}, {9, 15}, {9, 11}, {2, 11}};
        p.drawPolygon(arrow, 7);
        break;
    }
    case Status::Success:
        p.setPen(QPen(QColor(0, 160, 0), 3));
        p.drawPolyline(QPolygonF({{2, 8}, {6, 13}, {14, 3}}));
        break;
    case Status::Failure:
        p.setPen(QPen(QColor(220, 0, 0), 3));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    case Status::None:
        break;
    }
    return pixmap;
}

void setStatus(ui::TemplateDialog& dialog, int slot, Status status) {
    // The icon of slot n is label 1133 + n - 1; if no label has that id, the call does nothing.
    // The accessible description follows the same four states as the picture.
    if (auto* icon = dialog.controlAs<QLabel>(kStatusIcon + slot - 1)) {
        if (status == Status::None) {
            icon->clear();
        } else {
            icon->setAlignment(Qt::AlignCenter);
            icon->setPixmap(statusPixmap(status));
        }
        icon->setAccessibleDescription(status == Status::None      ? QString()
                                       : status == Status::Sending ? QStringLiteral("sending")
                                       : status == Status::Success ? QStringLiteral("success")
                                                                   : QStringLiteral("failure"));
    }
}

bool checked(const ui::TemplateDialog& dialog, int id) {
    // False both when the id names no control and when that control is not a check box.
    auto* box = dialog.controlAs<QCheckBox>(id);
    return box && box->isChecked();
}

std::string slotText(const ui::TemplateDialog& dialog, int slot) {
    // The packet text is upper-cased before parsing; slot 1 reads edit 1104, slot 9 reads edit
    // 1112.
    return dialog.caption(kPacketEdit + slot - 1).toUpper().toStdString();
}

// The module's reply to one packet; the reply dump when it came.
struct Sent {
    int result = 0;
    toolcore::Bytes reply;
};

Sent sendPacket(PSHANDLE handle, std::uint32_t address, const toolcore::Bytes& packet) {
    // The reply buffer starts as kPacketBytes zero bytes, and `length` goes in as its capacity. On
    // success the buffer is cut to the length the library returned, clamped to [0, kPacketBytes],
    // so a reported length above the buffer cannot grow it. Any nonzero result leaves the reply
    // empty.
    Sent sent;
    sent.reply.assign(toolcore::kPacketBytes, 0);
    int length = int(sent.reply.size());
    sent.result =
        PS_SB(handle, address, packet.data(), int(packet.size()), sent.reply.data(), &length, 1);
    sent.reply.resize(
        sent.result == 0 ? std::size_t(std::clamp(length, 0, int(toolcore::kPacketBytes))) : 0);
    return sent;
}

QString dumpText(const toolcore::Bytes& reply) {
    return QString::fromStdString(toolcore::ReplyDump(reply));
}

void loopWorker(ops::Operation& op, ui::TemplateDialog* dialog, unsigned pauseMs) {
    ops::WorkerContext& window = op.context();
    // All controls are disabled first, then the loop box alone is enabled again. Unticking it is
    // how the operator stops the loop (see OnAutoLoop); the frame enables the controls again after
    // the worker returns.
    window.EnableControls(false, false, false);
    window.RunOnWindow([dialog] { dialog->setControlEnabled(kAutoLoop, true); });
    // Each round first blanks the nine icons, then walks the slots in order. A cancel is seen
    // before each slot, so at most the packet already sent finishes.
    while (!op.Cancelled()) {
        window.RunOnWindow([dialog] {
            for (int slot = 1; slot <= kSlots; ++slot)
                setStatus(*dialog, slot, Status::None);
        });
        for (int slot = 1; slot <= kSlots; ++slot) {
            if (op.Cancelled())
                break;
            bool ticked = false, recv = false;
            std::string text;
            // Check boxes, packet text and icons are read and set only inside RunOnWindow, on the
            // interface thread. Because they are read afresh for every slot, ticks and edits
            // changed during the loop take effect from the next slot.
            window.RunOnWindow([&] {
                ticked = checked(*dialog, kLoopCheck + slot - 1);
                recv = checked(*dialog, kRecvCheck);
                text = slotText(*dialog, slot);
                if (ticked)
                    setStatus(*dialog, slot, Status::Sending);
            });
            // An unticked slot is skipped without the pause, so the pause is spent only after
            // slots that were sent or that failed to parse.
            if (!ticked)
                continue;
            toolcore::Bytes packet;
            // The icon stays a red cross unless the module answered with result 0.
            Status status = Status::Failure;
            if (!toolcore::ParseSendablePacket(text, packet)) {
                platform::diagnosticPrintf("[%d] Failed! 命令不合法!\n", slot);
                window.ShowInfo(QStringLiteral("[%1] Failed! 命令不合法!").arg(slot), false);
            } else {
                const Sent sent = sendPacket(op.handle(), op.address(), packet);
                if (sent.result != 0) {
                    platform::diagnosticPrintf("[%d] 操作失败. ret=%d\n", slot, sent.result);
                    window.ShowInfo(QStringLiteral("[%1] 操作失败. (%2)")
                                        .arg(slot)
                                        .arg(ops::ResultText(sent.result)),
                                    false);
                } else {
                    status = Status::Success;
                    const std::string dump = toolcore::ReplyDump(sent.reply);
                    platform::diagnosticPrintf("[%d] 操作成功. ", slot);
                    platform::diagnosticPrint(dump);
                    window.ShowInfo(recv ? QStringLiteral("[%1]. 操作成功!\n%2")
                                               .arg(slot)
                                               .arg(dumpText(sent.reply))
                                         : QStringLiteral("[%1]. 操作成功!\n").arg(slot),
                                    true);
                }
            }
            window.RunOnWindow([&] { setStatus(*dialog, slot, status); });
            // A pause of 0 sends the next ticked slot at once.
            if (pauseMs != 0)
                platform::clock().sleepMs(pauseMs);
        }
        platform::diagnosticPrint("\n");
    }
}

} // namespace

// A single send. The packet goes out and its reply is awaited on a worker, as
// every other operation: a packet the module does not answer (a wrong
// checksum, another address) keeps the window responsive while the library
// waits out its reply time.
void OnSendSlot(const ToolsWindow& w, int slot) {
    ui::TemplateDialog& dialog = w.dialog;
    // Everything the worker uses (the two check boxes, the parsed packet, the slot) is read here
    // on the interface thread and copied into the body, so changing the controls after the click
    // does not change this send.
    w.host.TakeValues();
    const bool showText = checked(dialog, kTextCheck);
    const bool recv = checked(dialog, kRecvCheck);
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    toolcore::Bytes packet;
    // An unparsable packet is rejected before any worker starts. The same text is passed for both
    // languages, and the running operation is not cancelled.
    if (!toolcore::ParseSendablePacket(slotText(dialog, slot), packet)) {
        setStatus(dialog, slot, Status::Failure);
        const QString text = QStringLiteral("[%1] Failed! 命令不合法!").arg(slot);
        w.host.ShowInfoLang(text, text, false);
        platform::diagnosticPrint(text.toStdString() + "\n");
        return;
    }
    setStatus(dialog, slot, Status::Sending);
    ui::TemplateDialog* target = &dialog;
    // RunOnce::Keep leaves bRunOnce as it is. The lambda copies the packet by value and holds the
    // dialog only as a pointer, which it reaches through RunOnWindow.
    ops::StartWorker(w.host, ops::RunOnce::Keep, [=](ops::Operation& op) {
        ops::WorkerContext& window = op.context();
        const Sent sent = sendPacket(op.handle(), op.address(), packet);
        const Status status = sent.result == 0 ? Status::Success : Status::Failure;
        // The icon is updated before any text is shown, both on success and on failure.
        window.RunOnWindow([&] { setStatus(*target, slot, status); });
        if (sent.result != 0) {
            platform::diagnosticPrintf("[%d] 操作失败. ret=%d\n", slot, sent.result);
            if (sent.result != ops::result::kCancelled) // the pane keeps the cancel text
                window.ShowInfo(QStringLiteral("[%1] 操作失败. ret=%2\n     %3")
                                    .arg(slot)
                                    .arg(sent.result)
                                    .arg(ops::ResultText(sent.result)),
                                false);
            return;
        }
        platform::diagnosticPrintf("[%d]. 操作成功! ", slot);
        platform::diagnosticPrint(toolcore::ReplyDump(sent.reply));
        window.ShowInfo(
            recv ? QStringLiteral("[%1] 操作成功!\n%2").arg(slot).arg(dumpText(sent.reply))
                 : QStringLiteral("[%1] 操作成功!\n").arg(slot),
            true);
        if (showText) {
            // The reply read as zero-terminated text.
            const auto end = std::find(sent.reply.begin(), sent.reply.end(), 0);
            platform::diagnosticPrint("<S>=" + std::string(sent.reply.begin(), end) + "\n");
        }
    });
}

void OnAutoLoop(const ToolsWindow& w) {
    ui::TemplateDialog& dialog = w.dialog;
    w.host.TakeValues();
    // Unticking the box only cancels. OperationCancel::Cancel sets bCancelOp and the current
    // token, and the loop stops at its next check.
    const bool on = checked(dialog, kAutoLoop);
    platform::diagnosticPrintf("Check_Auto, bl = %d\n", on ? 1 : 0);
    if (!on) {
        ops::OperationCancel::Cancel();
        return;
    }
    // A loop needs a device; without one the box does not stay ticked.
    if (!ops::TakeValuesAndSelectedDevice(w.host)) {
        // Without a device the tick is taken back; the no-device text was already shown.
        dialog.controlAs<QCheckBox>(kAutoLoop)->setChecked(false);
        return;
    }
    // A pause that is not a number reads as 0, which means no pause between slots.
    const unsigned pauseMs = dialog.caption(kPauseEdit).toUInt();
    ui::TemplateDialog* target = &dialog;
    ops::StartWorker(w.host, ops::RunOnce::Keep,
                     [target, pauseMs](ops::Operation& op) { loopWorker(op, target, pauseMs); });
}

void AttachCommandPanel(const ToolsWindow& window) {
    // Each handler captures the ToolsWindow by value together with its slot: button 1122 sends
    // slot 1 and button 1130 sends slot 9.
    for (int slot = 1; slot <= kSlots; ++slot)
        window.dialog.onClicked(kSendButton + slot - 1,
                                [window, slot] { OnSendSlot(window, slot); });
    window.dialog.onClicked(kAutoLoop, [window] { OnAutoLoop(window); });
}

} // namespace dactyl::tools
