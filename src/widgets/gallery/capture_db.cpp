#include "gallery/capture_db.h"

#include "app/builtin_art.h"
#include "app/ui_language.h"
#include "files/fingerprint_bitmap.h"
#include "ops/capture.h"
#include "ops/option_flags.h"
#include "ops/worker.h"
#include "platform/diagnostics.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tavr/transfer_progress.h"
#include "ui/data_exchange.h"
#include "ui/picture_box.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QShowEvent>
#include <QWindow>
#include <vector>

namespace dactyl::gallery {

namespace {

using K = ui::ControlKind;

const ui::ControlEntry kCaptureDbControls[] = {
    {1000, K::Picture, "", 7, 7, 128, 160},
    {1001, K::Label, "Each finger number: ", 145, 10, 90, 10},
    {1058, K::Edit, "", 240, 8, 40, 12, ui::DigitsOnly},
    {1002, K::Label, "Fingerprint database path:", 145, 28, 160, 10},
    {1061, K::Edit, "", 145, 40, 132, 12},
    {2001, K::Button, "...", 281, 40, 24, 12},
    {1003, K::GroupBox, "Continuous Capture", 145, 60, 160, 50},
    {1004, K::Label, "FG_Number:", 152, 74, 50, 10},
    {1062, K::Edit, "", 206, 72, 92, 12},
    {2002, K::Button, "Start Capture", 152, 90, 70, 14},
    {2003, K::Button, "Cancel", 228, 90, 70, 14, ui::Disabled},
    {1005, K::GroupBox, "Capture One", 145, 114, 160, 50},
    {1006, K::Label, "FG_Number:", 152, 128, 50, 10},
    {1063, K::Edit, "", 206, 126, 92, 12},
    {2004, K::Button, "Capture", 152, 144, 70, 14},
    {2005, K::Button, "Cancel", 228, 144, 70, 14, ui::Disabled},
    {2, K::Button, "Exit", 240, 180, 65, 16},
};
const ui::DialogLayout kCaptureDbDialog{"Capture fingerprint", 315, 203, "Arial", 9,
                                        kCaptureDbControls};

struct CaptionText {
    int id;
    const char* chinese;
    const char* english;
};
constexpr CaptionText kCaptions[] = {
    {1001, "每根手指样本个数: ", "Each finger number: "},
    {1002, "指纹库路径:", "Fingerprint database path:"},
    {1003, "连续采集图像", "Continuous Capture"},
    {1004, "图像编号:", "FG_Number:"},
    {2002, "开始采集", "Start Capture"},
    {2003, "取消", "Cancel"},
    {1005, "采集单幅图像", "Capture One"},
    {1006, "图像编号:", "FG_Number:"},
    {2004, "采集", "Capture"},
    {2005, "取消", "Cancel"},
    {2, "退出", "Exit"},
};

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::string FormatImageNumber(int finger, int sample) {
    return platform::formatText("%05d%d", finger, sample);
}

std::optional<ImageNumber> ParseImageNumber(const std::string& text, int samplesPerFinger) {
    int value = 0;
    if (!platform::parseLeadingInt(text, value))
        return std::nullopt;
    const ImageNumber number{value / 10, value % 10};
    if (number.sample < 0 || number.sample >= samplesPerFinger)
        return std::nullopt;
    return number;
}

CDlgFGDB::CDlgFGDB(PSHANDLE handle, unsigned address, QString logoPath, QWidget* parent)
    : ui::TemplateDialog(kCaptureDbDialog, parent), handle_(handle), address_(address),
      logoPath_(std::move(logoPath)) {
    const bool chinese = app::IsChineseInterface();
    setWindowTitle(chinese ? QStringLiteral("采集样本") : QStringLiteral("Capture fingerprint"));
    for (const CaptionText& c : kCaptions)
        setCaption(c.id, QString::fromUtf8(chinese ? c.chinese : c.english));
    folder_ = platform::programFolder();
    ui::DataExchange push(*this, ui::DataExchange::Push);
    QString folder = fromUtf8(folder_), continuous = fromUtf8(continuousNumber_),
            single = fromUtf8(singleNumber_);
    push.signedNumber(1058, samplesPerFinger_);
    push.text(1061, folder);
    push.text(1062, continuous);
    push.text(1063, single);
    controlAs<ui::PictureBox>(1000)->installEventFilter(this); // its repaints
    ShowLogo();
    onClicked(2001, [this] { OnBrowse(); });
    onClicked(2002, [this] { OnStartCapture(); });
    onClicked(2004, [this] { OnCaptureOne(); });
    onClicked(2003, [this] { stop_ = 1; });
    onClicked(2005, [this] { stop_ = 1; });
    onClicked(2, [this] { reject(); });
}

CDlgFGDB::~CDlgFGDB() {
    stop_ = 1;
    WaitForThread();
}

void CDlgFGDB::reject() {
    if (!capturing())
        ui::TemplateDialog::reject();
}

void CDlgFGDB::ShowLogo() {
    QImage logo;
    if (!logoPath_.isEmpty() && QFileInfo(logoPath_).isFile())
        logo.load(logoPath_);
    if (logo.isNull())
        logo = app::BuiltInLogo();
    logo_ = logo;
    controlAs<ui::PictureBox>(1000)->setImage(logo);
}

void CDlgFGDB::ShowLogoWhenIdle() {
    auto* picture = controlAs<ui::PictureBox>(1000);
    if (stop_.load() == 1 && picture->image().cacheKey() != logo_.cacheKey())
        picture->setImage(logo_);
}

bool CDlgFGDB::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control(1000) && event->type() == QEvent::Paint) {
        // The image a capture took is painted once; a later repaint (the
        // window resized, shown again, grabbed) shows the logo.
        if (capturedUnpainted_)
            capturedUnpainted_ = false;
        else
            ShowLogoWhenIdle();
    }
    // Uncovered, the window is shown from what was painted before, without a
    // repaint: show the logo there too.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed())
        ShowLogoWhenIdle();
    return ui::TemplateDialog::eventFilter(watched, event);
}

void CDlgFGDB::showEvent(QShowEvent* event) {
    ui::TemplateDialog::showEvent(event);
    if (QWindow* window = windowHandle())
        window->installEventFilter(this); // its exposes
}

void CDlgFGDB::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return ui::TemplateDialog::mousePressEvent(event);
    event->accept();
    // The window system moves the window where it can; else it follows here.
    if (QWindow* window = windowHandle(); window && window->startSystemMove())
        return;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CDlgFGDB::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOffset_ || !(event->buttons() & Qt::LeftButton))
        return ui::TemplateDialog::mouseMoveEvent(event);
    event->accept();
    move(event->globalPosition().toPoint() - *dragOffset_);
}

void CDlgFGDB::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragOffset_.reset();
    ui::TemplateDialog::mouseReleaseEvent(event);
}

void CDlgFGDB::Message(const char* chinese, const char* english) {
    ui::prompts().message(QString::fromUtf8(app::IsChineseInterface() ? chinese : english));
}

void CDlgFGDB::OnBrowse() {
    const bool chinese = app::IsChineseInterface();
    auto* box = controlAs<QLineEdit>(1061);
    const QString chosen = ui::prompts().browseFolder(
        chinese ? QStringLiteral("浏览文件夹") : QStringLiteral("Browse folder"),
        chinese ? QStringLiteral("请选择一个文件夹") : QStringLiteral("Please select a folder"),
        box->text());
    if (!chosen.isEmpty())
        box->setText(chosen);
}

bool CDlgFGDB::TakeValues() {
    ui::DataExchange take(*this, ui::DataExchange::Take);
    QString folder, continuous, single;
    take.signedNumber(1058, samplesPerFinger_);
    take.text(1061, folder);
    take.text(1062, continuous);
    take.text(1063, single);
    folder_ = folder.toStdString();
    continuousNumber_ = continuous.toStdString();
    singleNumber_ = single.toStdString();
    return take.ok();
}

void CDlgFGDB::OnCaptureOne() {
    if (!TakeValues())
        return;
    if (folder_.empty())
        return Message("请输入正确的指纹库目录！", "Please select a fingerprint folder!");
    StartThread(&CDlgFGDB::SingleRun);
}

void CDlgFGDB::OnStartCapture() {
    if (!TakeValues())
        return;
    if (samplesPerFinger_ < 1 || samplesPerFinger_ > 10)
        return Message("请输入正确的样本个数！", "Please the correct number");
    if (folder_.empty())
        return Message("请输入正确的指纹库目录！", "Please select a fingerprint folder!");
    StartThread(&CDlgFGDB::ContinuousRun);
}

void CDlgFGDB::StartThread(void (CDlgFGDB::*run)()) {
    WaitForThread();
    SetCapturing(true);
    stop_ = 0;
    threadDone_ = false;
    thread_ = std::thread([this, run] {
        {
            tavr::TransferProgressScope showTransfers(
                progress_.transfer ? ops::TransferPercents(progress_.transfer)
                                   : tavr::TransferObserver());
            (this->*run)();
        }
        ShowSamples(0, 0);
        stop_ = 1;
        SetCapturing(false);
        threadDone_ = true;
    });
}

void CDlgFGDB::WaitForThread() {
    // The thread may be waiting for this (the interface) thread: keep serving it.
    while (!threadDone_.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (thread_.joinable())
        thread_.join();
}

void CDlgFGDB::SetCapturing(bool capturing) {
    ui::runOnInterfaceThread([&] {
        for (int id : {2001, 2002, 2004, 2})
            setControlEnabled(id, !capturing);
        for (int id : {2003, 2005})
            setControlEnabled(id, capturing);
    });
}

void CDlgFGDB::ShowSamples(int step, int total) {
    if (progress_.samples)
        progress_.samples(step, total);
}

void CDlgFGDB::SingleRun() {
    CaptureImage(platform::joinPath(folder_, singleNumber_ + ".bmp"));
}

void CDlgFGDB::ContinuousRun() {
    std::string number = continuousNumber_;
    while (stop_.load() == 0) {
        const std::optional<ImageNumber> parsed = ParseImageNumber(number, samplesPerFinger_);
        if (!parsed)
            return Message("错误的图像编号!", "The image number is error!");
        int finger = parsed->finger, sample = parsed->sample;
        ShowSamples(sample, samplesPerFinger_);
        if (CaptureImage(platform::joinPath(folder_, number + ".bmp")) != Captured::Ok ||
            stop_.load() != 0)
            return;
        if (++sample == samplesPerFinger_) {
            ShowSamples(sample, samplesPerFinger_);
            sample = 0;
            ++finger;
            const bool chinese = app::IsChineseInterface();
            const ui::Answer answer = ui::prompts().message(
                chinese ? QStringLiteral("请换手指！") : QStringLiteral("Please change a finger!"),
                ui::MessageButtons::OkCancel);
            if (answer != ui::Answer::Ok) {
                // The number still shows where the run goes on.
                number = FormatImageNumber(finger, sample);
                ui::runOnInterfaceThread(
                    [&] { controlAs<QLineEdit>(1062)->setText(fromUtf8(number)); });
                return;
            }
        }
        number = FormatImageNumber(finger, sample);
        ui::runOnInterfaceThread([&] { controlAs<QLineEdit>(1062)->setText(fromUtf8(number)); });
    }
}

CDlgFGDB::Captured CDlgFGDB::CaptureImage(const std::string& path) {
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES, 0);
    int result = 0;
    do {
        result = PSGetImage(handle_, address_);
        if (stop_.load() != 0)
            return Captured::Stopped;
    } while (result == 2);
    PSSetLanguage(app::UiLanguage.load());
    // `where`: the folder a file could not go to, named after the library's text.
    const auto failed = [](int code, const QString& where = {}) {
        QString text = QString::fromUtf8(PSErr2Str(code));
        if (!where.isEmpty())
            text += QLatin1Char('\n') + where;
        ui::prompts().message(text);
        return Captured::Failed;
    };
    if (result != PS_OK)
        return failed(result);
    int bytes = 0;
    result = PSUpImage(handle_, address_, image.data(), &bytes);
    files::FlipImage(image.data(), ops::Flags().flipImage.load());
    if (result != PS_OK)
        return failed(result);
    if ((result = PSImgData2BMP(image.data(), path.c_str())) != PS_OK)
        return failed(result, QDir::toNativeSeparators(fromUtf8(folder_)));
    const QImage shown(QString::fromStdString(path));
    ui::runOnInterfaceThread([&] {
        controlAs<ui::PictureBox>(1000)->setImage(shown);
        capturedUnpainted_ = true;
    });
    return Captured::Ok;
}

} // namespace dactyl::gallery
