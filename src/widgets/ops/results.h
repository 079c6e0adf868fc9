#pragma once
// One place for what a library result means to an operation: its text in the
// interface language, whether the operation may try again, and names for the
// module codes the operations react to (the codes and their classes live in
// the Qt-free core, for the programs without a window).
#include "opscore/result_codes.h"

#include <QString>

namespace dactyl::ops {

namespace result = opscore::result;
using opscore::Classify;
using opscore::IsFatalResult;
using opscore::MergeWantsAnotherPress;
using opscore::ResultClass;

// The library's text of a result in the current interface language. Any thread.
QString ResultText(int code);

} // namespace dactyl::ops
