/*
 * Moves templates between the module's library pages and template files, one record at a time,
 * through the PS calls. LoadTemplates stores file records on consecutive pages from startPage.
 * SaveTemplates uploads the listed pages into a writer. Both report through TransferHooks, stop at
 * the first cancel or error, and return how far they got.
 */
#include "filecore/template_transfer.h"

#include <algorithm>

namespace dactyl::filecore {

// Starts from 512, so a length the call leaves untouched keeps the default. Any length outside
// ValidTemplateLength also gives 512.
int TemplateFileRecordLength() {
    int length = kDefaultTemplateBytes;
    PSGetCharLen(&length);
    return ValidTemplateLength(length) ? length : kDefaultTemplateBytes;
}

// Loads the page into the module, then uploads it into a 102400-byte buffer cut to the reported
// length. Any nonzero code is returned with record left empty.
int UploadTemplate(const ModuleTarget& module, int page, Bytes& record) {
    record.clear();
    int result = PSLoadChar(module.handle, module.address, 1, page);
    if (result != 0)
        return result;
    Bytes buffer(kTemplateTransferBytes, 0);
    int length = kTemplateTransferBytes;
    result = PSUpChar(module.handle, module.address, 1, buffer.data(), &length);
    if (result != 0)
        return result;
    if (length < 0 || length > kTemplateTransferBytes)
        return PS_ERR_DATA_SIZE;
    buffer.resize(static_cast<std::size_t>(length));
    record = std::move(buffer);
    return 0;
}

int StoreTemplate(const ModuleTarget& module, std::span<const std::uint8_t> record, int page) {
    const int result = PSDownChar(module.handle, module.address, 1, record.data(),
                                  static_cast<int>(record.size()));
    if (result != 0)
        return result;
    return PSStoreChar(module.handle, module.address, 1, page);
}

LoadResult LoadTemplates(const ModuleTarget& module, TemplateFileReader& file, int startPage,
                         int capacity, TransferHooks& hooks) {
    LoadResult out;
    out.nextPage = startPage;
    // What the file holds, or what fits below the capacity.
    const int total = int(
        std::min<std::size_t>(file.recordCount(), std::size_t(std::max(capacity - startPage, 0))));
    // Example: 10 records, capacity 100 and startPage 95 give total 5. A capacity at or below
    // startPage gives 0 and no progress calls.
    if (total > 0)
        hooks.progress(0, total);
    Bytes record;
    // Cancellation and capacity are checked before each record. atEnd stops a file that ends on a
    // whole record without a further next().
    while (!file.atEnd()) {
        if (hooks.cancelled()) {
            out.end = LoadResult::End::Cancelled;
            return out;
        }
        if (out.nextPage >= capacity) {
            out.end = LoadResult::End::CapacityReached;
            return out;
        }
        const auto next = file.next(record);
        if (next == TemplateFileReader::Next::Error) {
            out.end = LoadResult::End::ReadError;
            return out;
        }
        if (next == TemplateFileReader::Next::End)
            break;
        // nextPage only advances after a successful store, so after a LibraryError it names the
        // page that failed.
        out.result = StoreTemplate(module, record, out.nextPage);
        if (out.result != 0) {
            out.end = LoadResult::End::LibraryError;
            return out;
        }
        hooks.stored(out.nextPage);
        ++out.nextPage;
        ++out.loaded;
        if (total > 0)
            hooks.progress(std::min(out.loaded, total), total);
    }
    // Reached only once the file is exhausted. A file made only of whole records leaves the
    // reader's trailing count at 0.
    out.trailingBytes = file.trailingBytes();
    return out;
}

SaveResult SaveTemplates(const ModuleTarget& module, const std::vector<int>& pages,
                         TemplateFileWriter& file, TransferHooks& hooks) {
    SaveResult out;
    // Each early stop records the bytes written and abandons the writer, which keeps or drops the
    // partial file as TemplateFileWriter describes.
    const auto stop = [&](SaveResult::End end) {
        out.end = end;
        out.bytes = file.written();
        out.fileKept = file.abandon();
        return out;
    };
    Bytes record;
    const int total = int(pages.size());
    if (total > 0)
        hooks.progress(0, total);
    for (const int page : pages) {
        if (hooks.cancelled())
            return stop(SaveResult::End::Cancelled);
        out.result = UploadTemplate(module, page, record);
        if (out.result != 0)
            return stop(SaveResult::End::LibraryError);
        if (!file.append(record))
            return stop(SaveResult::End::WriteError);
        ++out.saved;
        hooks.progress(out.saved, total);
    }
    out.bytes = file.written();
    // The file takes the chosen name only here. If that fails, end becomes WriteError even though
    // every page was saved.
    out.fileKept = file.finish();
    if (!out.fileKept)
        out.end = SaveResult::End::WriteError;
    return out;
}

} // namespace dactyl::filecore
