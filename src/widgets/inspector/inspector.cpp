#include "inspector/inspector.h"

#include "app/ui_language.h"
#include "trace/pcapng.h"
#include "ui/group_frame.h"
#include "ui/prompts.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dactyl::inspector {

namespace {

constexpr int kSeqRole = Qt::UserRole;        // top-level items: the row number
constexpr int kPacketRole = Qt::UserRole + 1; // child items: the packet's index in its row
constexpr std::size_t kMaxHexBytes = 16 * 1024;

enum Column { kTime, kDevice, kDirection, kWhat, kResult, kLatency, kColumns };

QString pick(const char* chinese, const char* english) {
    return QString::fromUtf8(app::IsChineseInterface() ? chinese : english);
}

QString clockText(std::int64_t us) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString directionText(trace::Direction d) {
    return d == trace::Direction::HostToModule ? pick("主机→模块", "host → module")
                                               : pick("模块→主机", "module → host");
}

bool looksBad(const trace::Row& row) {
    return row.badChecksum || row.badPackets > 0 || row.kind == trace::RowKind::Garbage ||
           (row.kind == trace::RowKind::Exchange && !row.confirmation);
}

} // namespace

QString InspectorMenuText() {
    return pick("数据包监视器(&I)...", "Packet &inspector...");
}

InspectorWindow::InspectorWindow(QWidget* parent, InspectorLimits limits)
    : QWidget(parent, Qt::Window), limits_(limits) {
    setObjectName(QStringLiteral("packetInspector"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    deviceLabel_ = new QLabel(this);
    device_ = new QComboBox(this);
    instructionLabel_ = new QLabel(this);
    instruction_ = new QComboBox(this);
    pause_ = new QCheckBox(this);
    clear_ = new QPushButton(this);
    copy_ = new QPushButton(this);
    save_ = new QPushButton(this);
    open_ = new QPushButton(this);
    status_ = new QLabel(this);
    for (QWidget* w :
         std::initializer_list<QWidget*>{deviceLabel_, device_, instructionLabel_, instruction_,
                                         pause_, clear_, copy_, save_, open_})
        bar->addWidget(w);
    bar->addStretch();
    bar->addWidget(status_);
    layout->addLayout(bar);
    deviceLabel_->setBuddy(device_);
    instructionLabel_->setBuddy(instruction_);
    device_->addItem(QString(), -1);
    instruction_->addItem(QString(), -1);
    device_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    instruction_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* split = new QSplitter(Qt::Vertical, this);
    tree_ = new QTreeWidget(split);
    tree_->setColumnCount(kColumns);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setAlternatingRowColors(true);
    hex_ = new QPlainTextEdit(split);
    hex_->setReadOnly(true);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);

    connect(pause_, &QCheckBox::toggled, this, [this](bool on) { setPaused(on); });
    connect(clear_, &QPushButton::clicked, this, [this] { clear(); });
    connect(copy_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(copyText()); });
    connect(save_, &QPushButton::clicked, this, [this] {
        ui::FileDialogRequest request;
        request.filter = pick("数据包记录(*.pcapng)|*.pcapng|所有文件(*.*)|*.*||",
                              "Packet traces(*.pcapng)|*.pcapng|All File(*.*)|*.*||");
        request.defaultExtension = QStringLiteral("pcapng");
        request.fileName = QStringLiteral("dactyl.pcapng");
        const QString path = ui::prompts().saveFile(request);
        QString error;
        if (!path.isEmpty() && !saveTrace(path, error))
            ui::prompts().message(error, ui::MessageButtons::Ok);
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        ui::FileDialogRequest request;
        request.filter = pick("数据包记录(*.pcapng)|*.pcapng|所有文件(*.*)|*.*||",
                              "Packet traces(*.pcapng)|*.pcapng|All File(*.*)|*.*||");
        const QStringList paths = ui::prompts().openFiles(request);
        QString error;
        if (!paths.isEmpty() && !openTrace(paths.front(), error))
            ui::prompts().message(error, ui::MessageButtons::Ok);
    });
    const auto refilter = [this] {
        for (const auto& [seq, item] : items_)
            applyFilter(item);
    };
    connect(device_, &QComboBox::currentIndexChanged, this, refilter);
    connect(instruction_, &QComboBox::currentIndexChanged, this, refilter);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { showSelected(); });

    timer_ = new QTimer(this);
    timer_->setInterval(limits_.refreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    capture_ = std::make_unique<trace::Capture>();
    timer_->start();
    retranslate();
    resize(900, 560);
}

InspectorWindow::~InspectorWindow() = default;

bool InspectorWindow::chinese() const {
    return app::IsChineseInterface();
}

void InspectorWindow::retranslate() {
    setWindowTitle(file_.isEmpty() ? pick("数据包监视器", "Packet inspector")
                                   : pick("数据包监视器 - ", "Packet inspector - ") + file_);
    tree_->setHeaderLabels({pick("时间", "Time"), pick("设备", "Device"), pick("方向", "Direction"),
                            pick("指令", "Instruction"), pick("结果", "Result"),
                            pick("延迟", "Latency")});
    deviceLabel_->setText(pick("设备(&D):", "&Device:"));
    instructionLabel_->setText(pick("指令(&N):", "I&nstruction:"));
    device_->setItemText(0, pick("全部设备", "All devices"));
    instruction_->setItemText(0, pick("全部指令", "All instructions"));
    for (int i = 1; i < instruction_->count(); ++i)
        instruction_->setItemText(i,
                                  QString::fromStdString(trace::instructionText(
                                      std::uint8_t(instruction_->itemData(i).toInt()), chinese())));
    pause_->setText(pick("暂停(&P)", "&Pause"));
    clear_->setText(pick("清除(&C)", "&Clear"));
    copy_->setText(pick("复制(&Y)", "Cop&y"));
    save_->setText(pick("保存(&S)...", "&Save..."));
    open_->setText(pick("打开(&O)...", "&Open..."));
    for (const auto& [seq, item] : items_)
        if (const trace::Row* row = decoder_.row(seq)) {
            fillRow(item, *row);
            for (int i = 0; i < item->childCount(); ++i)
                item->child(i)->setText(kWhat, QString::fromStdString(trace::packetText(
                                                   row->packets[std::size_t(i)], chinese())));
        }
    updateStatus();
}

void InspectorWindow::showEvent(QShowEvent* event) {
    retranslate(); // the language may have changed while it was hidden
    QWidget::showEvent(event);
}

void InspectorWindow::refresh() {
    if (capture_)
        takeBatch(capture_->take());
}

void InspectorWindow::takeBatch(trace::Capture::Batch batch) {
    for (const trace::Interface& i : batch.newInterfaces) {
        decoder_.addInterface(i);
        keptInterfaces_.push_back(i);
        addDevice(i);
    }
    // Paused: the traffic goes by unrecorded (a pause, not a buffer).
    if (pause_->isChecked())
        return;
    if (batch.chunks.empty())
        return;
    for (trace::Chunk& c : batch.chunks) {
        decoder_.feed(c);
        keptBytes_ += c.bytes.size();
        keptChunks_.push_back(std::move(c));
    }
    while (keptBytes_ > limits_.maxTraceBytes && !keptChunks_.empty()) {
        keptBytes_ -= keptChunks_.front().bytes.size();
        keptChunks_.pop_front();
        ++droppedChunks_;
    }
    dropped_ += decoder_.trim(limits_.maxRows);
    applyTouched();
}

void InspectorWindow::addDevice(const trace::Interface& interface) {
    device_->addItem(QString::fromStdString(interface.name), device_->count() - 1);
}

void InspectorWindow::noteInstruction(std::uint8_t instruction) {
    if (instruction_->findData(int(instruction)) >= 0)
        return;
    // Kept in code order.
    int at = 1;
    while (at < instruction_->count() && instruction_->itemData(at).toInt() < instruction)
        ++at;
    instruction_->insertItem(at,
                             QString::fromStdString(trace::instructionText(instruction, chinese())),
                             int(instruction));
}

void InspectorWindow::applyTouched() {
    const bool atBottom =
        tree_->verticalScrollBar()->value() == tree_->verticalScrollBar()->maximum();
    tree_->setUpdatesEnabled(false);
    dropTrimmed();
    for (const std::uint64_t seq : decoder_.takeTouched()) {
        const trace::Row* row = decoder_.row(seq);
        if (!row)
            continue;
        QTreeWidgetItem*& item = items_[seq];
        if (!item) {
            item = new QTreeWidgetItem;
            item->setData(kTime, kSeqRole, QVariant::fromValue<qulonglong>(seq));
            tree_->addTopLevelItem(item);
        }
        fillRow(item, *row);
        addPackets(item, *row);
        if (row->kind == trace::RowKind::Exchange)
            noteInstruction(row->instruction);
        applyFilter(item);
    }
    tree_->setUpdatesEnabled(true);
    if (atBottom)
        tree_->scrollToBottom();
    updateStatus();
}

void InspectorWindow::fillRow(QTreeWidgetItem* item, const trace::Row& row) {
    const bool zh = chinese();
    item->setText(kTime, clockText(row.timeUs));
    item->setText(kDevice,
                  QString::fromStdString(decoder_.interfaces()[std::size_t(row.interface)].name));
    item->setText(kDirection, directionText(row.direction));
    item->setText(kWhat, QString::fromStdString(trace::rowSummary(row, decoder_.options(), zh)));
    item->setText(kResult, QString::fromStdString(trace::resultText(row, zh)));
    item->setText(kLatency, row.latencyUs
                                ? QString::fromStdString(trace::durationText(*row.latencyUs))
                                : QString());
    const QBrush brush = looksBad(row) ? QBrush(Qt::red) : QBrush();
    for (int c = 0; c < kColumns; ++c)
        item->setForeground(c, brush);
}

void InspectorWindow::addPackets(QTreeWidgetItem* item, const trace::Row& row) {
    // A lone command or garbage needs no child of its own.
    if (row.packets.size() < 2 && row.kind != trace::RowKind::Transfer)
        return;
    QList<QTreeWidgetItem*> children;
    for (std::size_t i = std::size_t(item->childCount()); i < row.packets.size(); ++i) {
        const trace::DecodedPacket& p = row.packets[i];
        auto* child = new QTreeWidgetItem;
        child->setText(kTime, clockText(p.firstUs));
        child->setText(kDirection, directionText(p.direction));
        child->setText(kWhat, QString::fromStdString(trace::packetText(p, chinese())));
        child->setData(kTime, kPacketRole, int(i));
        if (p.kind != trace::PacketKind::Good)
            for (int c = 0; c < kColumns; ++c)
                child->setForeground(c, QBrush(Qt::red));
        children.push_back(child);
    }
    item->addChildren(children);
}

void InspectorWindow::applyFilter(QTreeWidgetItem* item) {
    const trace::Row* row = decoder_.row(item->data(kTime, kSeqRole).toULongLong());
    if (!row)
        return;
    const int device = device_->currentData().toInt();
    const int instruction = instruction_->currentData().toInt();
    const bool carriesInstruction =
        row->kind == trace::RowKind::Exchange || row->kind == trace::RowKind::Transfer;
    const bool hide =
        (device >= 0 && row->interface != device) ||
        (instruction >= 0 && (!carriesInstruction || row->instruction != instruction));
    item->setHidden(hide);
}

void InspectorWindow::dropTrimmed() {
    const std::uint64_t first =
        decoder_.rows().empty() ? std::uint64_t(-1) : decoder_.rows().front().seq;
    while (!items_.empty() && items_.begin()->first < first) {
        delete items_.begin()->second;
        items_.erase(items_.begin());
    }
}

void InspectorWindow::showSelected() {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) {
        hex_->clear();
        return;
    }
    QTreeWidgetItem* item = selected.front();
    QTreeWidgetItem* top = item->parent() ? item->parent() : item;
    const trace::Row* row = decoder_.row(top->data(kTime, kSeqRole).toULongLong());
    if (!row)
        return;
    std::vector<std::uint8_t> bytes;
    if (item->parent()) {
        bytes = row->packets[std::size_t(item->data(kTime, kPacketRole).toInt())].raw;
    } else {
        for (const trace::DecodedPacket& p : row->packets) {
            if (bytes.size() + p.raw.size() > kMaxHexBytes)
                break;
            bytes.insert(bytes.end(), p.raw.begin(), p.raw.end());
        }
    }
    hex_->setPlainText(QString::fromStdString(trace::hexDump(bytes)));
}

void InspectorWindow::updateStatus() {
    QString text = pick("行数: %1", "Rows: %1").arg(items_.size());
    if (dropped_ > 0)
        text += pick("  已丢弃: %1", "  dropped: %1").arg(dropped_);
    if (pause_->isChecked())
        text += pick("  (已暂停)", "  (paused)");
    status_->setText(text);
}

void InspectorWindow::setPaused(bool paused) {
    if (pause_->isChecked() != paused)
        pause_->setChecked(paused); // comes back here through toggled
    updateStatus();
}

bool InspectorWindow::paused() const {
    return pause_->isChecked();
}

void InspectorWindow::resetView() {
    decoder_.clear();
    for (auto& [seq, item] : items_)
        delete item;
    items_.clear();
    hex_->clear();
    dropped_ = 0;
}

void InspectorWindow::clear() {
    resetView();
    keptChunks_.clear();
    keptBytes_ = 0;
    droppedChunks_ = 0;
    updateStatus();
}

QString InspectorWindow::copyText() const {
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItem* item : tree_->selectedItems())
        if (!item->parent())
            items.push_back(item);
    if (items.isEmpty())
        for (int i = 0; i < tree_->topLevelItemCount(); ++i)
            if (!tree_->topLevelItem(i)->isHidden())
                items.push_back(tree_->topLevelItem(i));
    QString text;
    for (const QTreeWidgetItem* item : items) {
        QStringList cells;
        for (int c = 0; c < kColumns; ++c)
            cells << item->text(c);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

bool InspectorWindow::saveTrace(const QString& path, QString& error) const {
    trace::Trace t{keptInterfaces_, {keptChunks_.begin(), keptChunks_.end()}};
    std::string why;
    if (trace::writePcapng(path.toStdString(), t, why))
        return true;
    error = pick("无法保存数据包记录: ", "Cannot save the trace: ") + QString::fromStdString(why);
    return false;
}

bool InspectorWindow::openTrace(const QString& path, QString& error) {
    trace::Trace t;
    std::string why, warning;
    if (!trace::readPcapng(path.toStdString(), t, why, &warning)) {
        error =
            pick("无法打开数据包记录: ", "Cannot open the trace: ") + QString::fromStdString(why);
        return false;
    }
    setPaused(true);
    resetView();
    decoder_ = trace::Decoder(decoder_.options());
    keptInterfaces_.clear();
    keptChunks_.clear();
    keptBytes_ = 0;
    while (device_->count() > 1)
        device_->removeItem(1);
    for (const trace::Interface& i : t.interfaces) {
        decoder_.addInterface(i);
        keptInterfaces_.push_back(i);
        addDevice(i);
    }
    for (trace::Chunk& c : t.chunks) {
        decoder_.feed(c);
        keptBytes_ += c.bytes.size();
        keptChunks_.push_back(std::move(c));
    }
    decoder_.finish();
    dropped_ += decoder_.trim(limits_.maxRows);
    file_ = path;
    applyTouched();
    retranslate();
    if (!warning.empty())
        error = QString::fromStdString(warning);
    return true;
}

void OfferInspector(QWidget& main, QMenu* contextMenu, QWidget* commandPanelControl) {
    auto* action = new QAction(InspectorMenuText(), &main);
    action->setObjectName(QStringLiteral("packetInspectorAction"));
    QPointer<InspectorWindow>* window = new QPointer<InspectorWindow>;
    QObject::connect(action, &QObject::destroyed, [window] { delete window; });
    QObject::connect(action, &QAction::triggered, &main, [&main, window] {
        if (!*window)
            *window = new InspectorWindow(&main);
        (*window)->show();
        (*window)->raise();
        (*window)->activateWindow();
    });
    if (contextMenu) {
        contextMenu->insertAction(contextMenu->actions().value(0), action);
        QObject::connect(contextMenu, &QMenu::aboutToShow, action,
                         [action] { action->setText(InspectorMenuText()); });
    }
    // The frame around the command panel takes the same item in its own menu.
    if (commandPanelControl && commandPanelControl->parentWidget()) {
        const QRect panel = commandPanelControl->geometry();
        for (auto* frame : commandPanelControl->parentWidget()->findChildren<ui::GroupFrame*>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            if (frame->geometry().contains(panel)) {
                frame->setContextMenuPolicy(Qt::ActionsContextMenu);
                frame->addAction(action);
            }
        }
    }
}

} // namespace dactyl::inspector
