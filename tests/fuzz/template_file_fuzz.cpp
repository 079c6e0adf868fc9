// Arbitrary template files at an arbitrary template length: records stay
// inside the file, each is exactly the length, and together with the trailing
// piece they are the file.
#include "filecore/template_file.h"

#include <cstdlib>

using namespace dactyl::filecore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    // The first three bytes choose the length, from invalid to beyond the transfer buffer.
    const int length = (data[0] << 16 | data[1] << 8 | data[2]) % (kTemplateTransferBytes + 2) - 1;
    const std::span<const std::uint8_t> file(data + 3, size - 3);
    std::size_t trailing = 0;
    const auto records = SplitTemplateRecords(file, length, &trailing);
    if (!ValidTemplateLength(length)) {
        if (!records.empty() || trailing != file.size())
            std::abort();
        return 0;
    }
    if (trailing >= std::size_t(length) ||
        records.size() * std::size_t(length) + trailing != file.size())
        std::abort();
    for (std::size_t k = 0; k < records.size(); ++k)
        if (records[k].size() != std::size_t(length) ||
            !std::equal(records[k].begin(), records[k].end(),
                        file.begin() + std::ptrdiff_t(k * length)))
            std::abort();
    return 0;
}
