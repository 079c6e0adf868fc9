#pragma once
// Template files: the template library file (.mb, templates one after
// another, no header) and the character file (.dat, one template).
#include "filecore/template_file.h"
#include "tavr/tavr_api.h"

#include <string>

namespace dactyl::files {

using filecore::kTemplateTransferBytes;

// What saving a found template needs to know.
struct FoundTemplateTarget {
    PSHANDLE handle = nullptr;
    unsigned address = 0xFFFFFFFF;
    int kind = PS_DEVICE_USB;
    bool templateListEmpty = false;
    bool saveCopies = false; // bSaveSCharX
    std::string path;        // the temporary template file FGTemplet.mb
};

// Keeps the template a search just found at `page` in the temporary template
// file, replacing what was there. Nothing is done without bSaveSCharX, for a
// COM device or with an empty template list. 0 on success (or nothing to do),
// else the library's result or PS_ERR_FILE_OPEN; callers ignore it.
int SaveFoundTemplate(const FoundTemplateTarget& target, int page);

} // namespace dactyl::files
