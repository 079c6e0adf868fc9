#include "ops/results.h"

#include "app/ui_language.h"
#include "tavr/tavr_api.h"

namespace dactyl::ops {

ResultClass Classify(int code) {
    switch (code) {
    case result::kOk:
        return ResultClass::Ok;
    case result::kLinkFailed:
    case result::kNoReply:
    case result::kPacketError:
    case result::kCancelled:
        return ResultClass::Fatal;
    default:
        return ResultClass::Retry;
    }
}

QString ResultText(int code) {
    // The library keeps one language for every caller; follow the window's.
    PSSetLanguage(app::UiLanguage.load());
    return QString::fromUtf8(PSErr2Str(code));
}

} // namespace dactyl::ops
