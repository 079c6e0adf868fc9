#include "ops/results.h"

#include "app/ui_language.h"
#include "tavr/tavr_api.h"

namespace dactyl::ops {

QString ResultText(int code) {
    // The library keeps one language for every caller; follow the window's.
    PSSetLanguage(app::UiLanguage.load());
    return QString::fromUtf8(PSErr2Str(code));
}

} // namespace dactyl::ops
