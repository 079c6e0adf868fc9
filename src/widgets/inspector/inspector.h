#pragma once
// The packet inspector: a window over the trace layer that shows, live, what
// crosses the links of every opened module (one row per exchange, transfers
// as one expandable row, garbage, a hex and ASCII view of the selected
// packet), filtered by device and instruction, and saves or opens traces as
// pcapng files. Updates come in batches from a timer, and the rows are a
// bounded ring whose dropped count is shown, so the window keeps up with an
// image stream or a gallery run.
#include "trace/decoder.h"
#include "trace/trace.h"

#include <QString>
#include <QWidget>
#include <deque>
#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace dactyl::inspector {

struct InspectorLimits {
    std::size_t maxRows = 5000;            // rows kept; older ones are dropped
    std::size_t maxTraceBytes = 64u << 20; // chunk bytes kept for Save
    int refreshMs = 100;                   // batch interval
};

class InspectorWindow : public QWidget {
    Q_OBJECT
public:
    explicit InspectorWindow(QWidget* parent = nullptr, InspectorLimits limits = {});
    ~InspectorWindow() override;

    // Takes what the tap reported since the last batch (the timer calls it).
    void refresh();
    // Shows a trace file instead of the live traffic (live capture pauses);
    // false with `error` when it cannot be read.
    bool openTrace(const QString& path, QString& error);
    bool saveTrace(const QString& path, QString& error) const;
    void setPaused(bool paused);
    bool paused() const;
    void clear();
    // The visible rows (all when none is selected) as tab-separated lines.
    QString copyText() const;
    void retranslate();

    QTreeWidget* rows() const { return tree_; }
    QComboBox* deviceFilter() const { return device_; }
    QComboBox* instructionFilter() const { return instruction_; }
    QPlainTextEdit* hexView() const { return hex_; }
    QLabel* status() const { return status_; }
    std::size_t droppedRows() const { return dropped_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void takeBatch(trace::Capture::Batch batch);
    void applyTouched();
    void fillRow(QTreeWidgetItem* item, const trace::Row& row);
    void addPackets(QTreeWidgetItem* item, const trace::Row& row);
    void applyFilter(QTreeWidgetItem* item);
    void dropTrimmed();
    void showSelected();
    void updateStatus();
    void resetView();
    void addDevice(const trace::Interface& interface);
    void noteInstruction(std::uint8_t instruction);
    bool chinese() const;

    InspectorLimits limits_;
    std::unique_ptr<trace::Capture> capture_;
    trace::Decoder decoder_;
    // Chunks for Save, the oldest dropped beyond maxTraceBytes.
    std::vector<trace::Interface> keptInterfaces_;
    std::deque<trace::Chunk> keptChunks_;
    std::size_t keptBytes_ = 0;
    std::size_t droppedChunks_ = 0;
    std::map<std::uint64_t, QTreeWidgetItem*> items_; // by row number
    std::size_t dropped_ = 0;
    QString file_; // the trace shown, when not live

    QTreeWidget* tree_;
    QPlainTextEdit* hex_;
    QComboBox* device_;
    QComboBox* instruction_;
    QCheckBox* pause_;
    QPushButton* clear_;
    QPushButton* copy_;
    QPushButton* save_;
    QPushButton* open_;
    QLabel* status_;
    QLabel* deviceLabel_;
    QLabel* instructionLabel_;
    QTimer* timer_;
};

// Puts "Packet inspector..." into the main window's context menu and into the
// context menu of the command panel (the group frame around `commandPanelControl`);
// the inspector opens once and is shown again after that.
void OfferInspector(QWidget& main, QMenu* contextMenu, QWidget* commandPanelControl);

// The action's text in the current interface language.
QString InspectorMenuText();

} // namespace dactyl::inspector
