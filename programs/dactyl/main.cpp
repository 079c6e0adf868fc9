// The tool: runs the main window until it closes.
#include "app/main_window.h"
#include "app/settings.h"
#include "app/ui_language.h"
#include "device/sensor_window.h"
#include "device_setup.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "screenshots.h"
#include "tavr/registry.h"
#include "trace/pcapng.h"
#include "trace/recorder.h"
#include "trace/replay.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds the tool's own options followed by those of DeviceOptions, so help and parsing read one
// list. It is built once for --help, before any QApplication exists, and again for parsing.
std::vector<dactyl::platform::OptionInfo> toolOptions() {
    std::vector<dactyl::platform::OptionInfo> options = {
        {"language", true, "interface language: 2052 Chinese, 1033 English (default: system)"},
        {"screenshot", true,
         "save the window (collapsed, expanded, on the whole screen beside the sensor window, "
         "after a capture, after a counted search, after a failed COM open) and the sensor "
         "window waiting for a finger as PNG files in DIR"},
        {"trace", true, "record everything exchanged with the modules into FILE (pcapng)"},
        {"replay", true,
         "attach the module recorded in the trace FILE as the next USB device; it answers as "
         "recorded while the tool sends what was recorded"}};
    for (auto& option : dactyl::program::DeviceOptions())
        options.push_back(std::move(option));
    return options;
}

} // namespace

// Usage errors exit with 2 and an unwritable trace with 1. Otherwise the exit status is
// SaveScreenshots' status or what InitInstance returns.
int main(int argc, char** argv) {
    // Help needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(dactyl::platform::programOptionsUsage("dactyl", toolOptions()).c_str(),
                       stdout);
            return 0;
        }
    // Parsing comes after this, so argv then holds only the tool's options.
    QApplication application(argc, argv); // takes Qt's own arguments out of argv
    QApplication::setApplicationName(QStringLiteral("Dactyl"));

    dactyl::platform::ProgramOptions options;
    std::string error;
    const auto extra = toolOptions();
    // On failure the message is followed by the full usage text on stderr.
    if (!dactyl::platform::parseProgramOptions(argc, argv, extra, options, error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(),
                     dactyl::platform::programOptionsUsage("dactyl", extra).c_str());
        return 2;
    }
    // A program folder that cannot be prepared below is only reported; the tool goes on.
    dactyl::platform::applyProgramOptions(options);
    // A fresh program folder starts with the standard sensor profiles; an
    // installed tool's per-user folder is made on its first start.
    if (std::string failure; !dactyl::app::PrepareProgramFolder(
            dactyl::platform::programFolder(), options.programFolder.empty(), failure))
        std::fprintf(stderr, "%s\n", failure.c_str());

    dactyl::app::WindowOptions window;
    if (options.has("language")) {
        const std::string value = options.value("language");
        // Only the two codes pass, so stoi cannot throw. Without the option, window keeps its
        // default language.
        if (value != "2052" && value != "1033") {
            std::fprintf(stderr, "--language takes 2052 (Chinese) or 1033 (English), not \"%s\"\n",
                         value.c_str());
            return 2;
        }
        window.language = std::stoi(value);
    }
    // The recorder lives until main returns, so it stays open while the window or the screenshots
    // run.
    std::unique_ptr<dactyl::trace::Recorder> recorder;
    if (options.has("trace") &&
        !(recorder = dactyl::trace::Recorder::start(options.value("trace"), error))) {
        std::fprintf(stderr, "cannot write the trace: %s\n", error.c_str());
        return 1;
    }
    dactyl::program::VirtualSetup devices;
    // A bad device option exits before anything is attached.
    if (!dactyl::program::ReadDeviceOptions(options, devices, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> messages;
    // attached may be null. The messages are printed either way, and the modules stay attached
    // until attached is destroyed when main returns.
    const auto attached = dactyl::program::AttachVirtualModules(devices, messages);
    for (const std::string& message : messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    // The replayed module is attached after the virtual ones, so it takes the next USB index the
    // registry hands out.
    if (options.has("replay")) {
        const std::string file = options.value("replay");
        dactyl::trace::Trace recorded;
        std::string warning;
        std::shared_ptr<dactyl::trace::ReplaySession> replay;
        // An unreadable pcapng and a trace that ReplaySession::create refuses both leave replay
        // null and report through error. The warning is printed only once the replay can start.
        if (dactyl::trace::readPcapng(file, recorded, error, &warning))
            replay = dactyl::trace::ReplaySession::create(recorded, {}, error);
        if (!replay) {
            std::fprintf(stderr, "cannot replay %s: %s\n", file.c_str(), error.c_str());
            return 2;
        }
        if (!warning.empty())
            std::fprintf(stderr, "%s: %s\n", file.c_str(), warning.c_str());
        replay->onDivergence([](const std::string& text) {
            dactyl::platform::diagnosticPrintf("%s\n", text.c_str());
        });
        // The lambda holds a copy of the shared_ptr, which keeps the session alive for as long as
        // the registry keeps the lambda.
        const int index = dactyl::tavr::attachDevice(dactyl::tavr::DeviceKind::Usb,
                                                     [replay] { return replay->open(); });
        std::fprintf(stderr, "the module recorded in %s (%s) is USB device %d\n", file.c_str(),
                     replay->deviceName().c_str(), index);
    }
    window.defaultPassword = QString::fromStdString(dactyl::program::DefaultPasswordSetting());
    // With --screenshot the window is never run for the operator; SaveScreenshots drives it, and
    // its status becomes the exit status. The sensor window gets a module only when a virtual USB
    // module was attached.
    if (options.has("screenshot"))
        return dactyl::program::SaveScreenshots(window,
                                                QString::fromStdString(options.value("screenshot")),
                                                attached ? attached->usb.get() : nullptr);
    // Places the sensor window beside the main window once it shows, handing it the window's
    // context menu.
    window.whenShown = [](dactyl::app::CDactylDlg& main) {
        dactyl::device::ShowSensorWindowBeside(main, main.contextMenu());
    };
    dactyl::app::CDactylApp app(window);
    return app.InitInstance();
}
