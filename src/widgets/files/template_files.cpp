#include "files/template_files.h"

#include "filecore/template_transfer.h"

#include <cstdio>
#include <memory>

namespace dactyl::files {

int SaveFoundTemplate(const FoundTemplateTarget& target, int page) {
    if (!target.saveCopies || target.kind == PS_DEVICE_COM || target.templateListEmpty)
        return 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file)
        return PS_ERR_FILE_OPEN;
    filecore::Bytes record;
    const int result = filecore::UploadTemplate({target.handle, target.address}, page, record);
    if (result != 0)
        return result;
    std::fwrite(record.data(), 1, record.size(), file.get());
    return 0;
}

} // namespace dactyl::files
