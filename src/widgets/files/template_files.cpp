#include "files/template_files.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace dactyl::files {

int SaveFoundTemplate(const FoundTemplateTarget& target, int page) {
    if (!target.saveCopies || target.kind == PS_DEVICE_COM || target.templateListEmpty)
        return 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file)
        return PS_ERR_FILE_OPEN;
    std::vector<unsigned char> buffer(kTemplateTransferBytes, 0);
    int result = PSLoadChar(target.handle, target.address, 1, page);
    if (result != 0)
        return result;
    int length = kTemplateTransferBytes;
    result = PSUpChar(target.handle, target.address, 1, buffer.data(), &length);
    if (result != 0)
        return result;
    if (length < 0 || length > kTemplateTransferBytes)
        length = 0;
    std::fwrite(buffer.data(), 1, std::size_t(length), file.get());
    return 0;
}

} // namespace dactyl::files
