#pragma once
// The main window's texts in both languages, and its Chinese-only tooltips.
#include <span>

namespace dactyl::app {

// A control id standing for the window title in the caption table.
inline constexpr int kWindowTitleId = 0;

struct Caption {
    int id;              // control id, or kWindowTitleId
    const char* chinese; // UTF-8
    const char* english;
};

// Every caption that follows the interface language, title first.
std::span<const Caption> CaptionTable();

// Texts of 1008 and 1009 that depend on the language and on a device.
struct LanguageTexts {
    const char* title;
    const char* welcomeNoDevice;    // 1008 without a device and without info.ini
    const char* welcomeFormat;      // 1008 from info.ini: "%1" is the product name
    const char* statusNoDevice;     // 1009 without a device
    const char* statusDeviceFormat; // 1009 with a device: "%1" is the device name
};
const LanguageTexts& TextsFor(int uiLanguage);

struct Tooltip {
    int id;
    const char* text; // Chinese only, never switched
};
std::span<const Tooltip> TooltipTable();

} // namespace dactyl::app
