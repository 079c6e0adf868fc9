#pragma once
// CDlgFGDB ("采集样本" / "Capture fingerprint", dialog 139, button 2017):
// captures images from the module into a folder of numbered BMP files, five
// digits of finger and one digit of sample ("%05d%d"), for the gallery runs.
#include "tavr/tavr_api.h"
#include "ui/template_dialog.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace dactyl::gallery {

// "%05d%d": the image number of a finger's sample.
std::string FormatImageNumber(int finger, int sample);
// The finger and sample of an image number text (its decimal value: finger =
// value / 10, sample = value % 10); nullopt when the sample is not one of
// 0 .. samplesPerFinger - 1 or the text does not start with a number.
struct ImageNumber {
    int finger = 0;
    int sample = 0;
};
std::optional<ImageNumber> ParseImageNumber(const std::string& text, int samplesPerFinger);

class CDlgFGDB : public ui::TemplateDialog {
public:
    // Captures with the opened module; `logoPath` is Logo.bmp of the program folder.
    CDlgFGDB(PSHANDLE handle, unsigned address, QString logoPath, QWidget* parent = nullptr);
    // Stops a capture and waits for its thread.
    ~CDlgFGDB() override;

    // A capture thread runs (from Start or Capture until its controls are back).
    bool capturing() const { return !threadDone_.load(); }

    // Where a capture's progress shows (the main window's bar), called on the
    // capture thread: `samples` gets the samples of the finger being captured
    // (step of total; total 0 once the capture has ended), `transfer` the
    // bytes of an image crossing a serial line. Set before a capture starts.
    struct ProgressDisplay {
        std::function<void(int step, int total)> samples;
        std::function<void(int step, int total)> transfer;
    };
    void showProgressWith(ProgressDisplay display) { progress_ = std::move(display); }

protected:
    void reject() override; // Exit is unavailable while capturing
    // While no capture runs, a repaint of the picture (the window shown again,
    // uncovered, resized) shows the logo again.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A left-button press on the client area (not on an input or a button)
    // drags the window, as one on the title bar does.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Captured { Ok, Stopped, Failed };

    void OnBrowse();
    void OnStartCapture();
    void OnCaptureOne();
    bool TakeValues();
    void StartThread(void (CDlgFGDB::*run)());
    void WaitForThread();
    void ContinuousRun();
    void SingleRun();
    Captured CaptureImage(const std::string& path);
    void SetCapturing(bool capturing);
    void ShowLogo();
    void ShowLogoWhenIdle();
    void Message(const char* chinese, const char* english);
    void ShowSamples(int step, int total);

    PSHANDLE handle_;
    unsigned address_;
    QString logoPath_;
    QImage logo_;
    bool capturedUnpainted_ = false; // the picture has yet to paint a captured image
    // Where a drag by the client area took hold, from the window's corner;
    // set while the window is dragged without the window system's help.
    std::optional<QPoint> dragOffset_;
    // 1: no capture running or a stop was asked for; 0: capturing.
    std::atomic<int> stop_{1};
    std::thread thread_;
    std::atomic<bool> threadDone_{true};
    ProgressDisplay progress_;

    // Control values, taken on the interface thread before a thread starts.
    int samplesPerFinger_ = 5;
    std::string folder_;
    std::string continuousNumber_ = "000000";
    std::string singleNumber_ = "000000";
};

} // namespace dactyl::gallery
