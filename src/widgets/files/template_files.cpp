#include "files/template_files.h"

#include "filecore/template_transfer.h"

#include "platform/diagnostics.h"
#include "platform/replacing_file.h"

namespace dactyl::files {

int SaveFoundTemplate(const FoundTemplateTarget& target, int page) {
    if (!target.saveCopies || target.kind == PS_DEVICE_COM || target.templateListEmpty)
        return 0;
    // Written whole or not at all; a failed write is a failure, named on the console.
    platform::ReplacingFile file(target.path);
    if (!file.ok()) {
        platform::diagnosticPrintf("%s\n", file.error().c_str());
        return PS_ERR_FILE_OPEN;
    }
    filecore::Bytes record;
    const int result = filecore::UploadTemplate({target.handle, target.address}, page, record);
    if (result != 0)
        return result;
    if (!file.write(record) || !file.commit()) {
        platform::diagnosticPrintf("%s\n", file.error().c_str());
        return PS_ERR_FILE_OPEN;
    }
    return 0;
}

} // namespace dactyl::files
