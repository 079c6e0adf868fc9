#pragma once
// The interface language: 2052 selects the Chinese texts, any other value the
// English ones. Written by the window on the interface thread, read by workers.
#include <atomic>

namespace dactyl::app {

inline constexpr int kChineseLanguage = 2052;
inline constexpr int kEnglishLanguage = 1033;

inline std::atomic<int> UiLanguage{kEnglishLanguage};

inline bool IsChineseInterface() {
    return UiLanguage.load() == kChineseLanguage;
}

// Picks the text of the current interface language.
template <class T> const T& PickLanguage(const T& chinese, const T& english) {
    return IsChineseInterface() ? chinese : english;
}

} // namespace dactyl::app
