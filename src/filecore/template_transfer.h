#pragma once
// Templates between a module's flash library and template files, through the
// device library and character buffer 1. The loops of loading a file into the
// library and saving a list of pages into a file; texts, dialogs and the
// template list stay with the caller, reached through TransferHooks.
#include "filecore/template_file.h"
#include "tavr/tavr_api.h"

#include <cstdint>
#include <span>
#include <vector>

namespace dactyl::filecore {

struct ModuleTarget {
    PSHANDLE handle = nullptr;
    unsigned address = 0xFFFFFFFF;
};

// The record length of template files: the library's template length
// (PSGetCharLen, 512 when it leaves the value unset or gives one that no file
// record can have).
int TemplateFileRecordLength();

// PSLoadChar of `page` into buffer 1, then PSUpChar: `record` gets exactly the
// delivered bytes. 0 or the library's result.
int UploadTemplate(const ModuleTarget& module, int page, Bytes& record);
// PSDownChar of the record into buffer 1, then PSStoreChar at `page`.
int StoreTemplate(const ModuleTarget& module, std::span<const std::uint8_t> record, int page);

// Called by the loops on their own thread.
class TransferHooks {
public:
    virtual ~TransferHooks() = default;
    // Asked before each template.
    virtual bool cancelled() { return false; }
    // A template was stored at `page` by a load.
    virtual void stored(int page) {}
    // `done` of `total` templates are through (total > 0): 0 first, total at
    // a normal end.
    virtual void progress(int done, int total) {}
};

struct LoadResult {
    enum class End { Finished, CapacityReached, Cancelled, LibraryError, ReadError };
    End end = End::Finished;
    int result = 0;                // the library's result for LibraryError
    int loaded = 0;                // templates stored
    int nextPage = 0;              // one past the last page stored
    std::size_t trailingBytes = 0; // a dropped piece shorter than a record
};

// Stores record k of the file at page startPage + k, until the file ends,
// the next page would be `capacity` or more, a cancel, or a library error.
// Pages stored before an error or a cancel stay stored.
LoadResult LoadTemplates(const ModuleTarget& module, TemplateFileReader& file, int startPage,
                         int capacity, TransferHooks& hooks);

struct SaveResult {
    enum class End { Finished, Cancelled, LibraryError, WriteError };
    End end = End::Finished;
    int result = 0;          // the library's result for LibraryError
    int saved = 0;           // templates written
    std::uint64_t bytes = 0; // bytes written
    bool fileKept = false;   // the file is under the chosen name afterwards
};

// Appends the templates of `pages`, in that order, to the file, then finishes
// it; a cancel or an error abandons it (TemplateFileWriter says what stays).
SaveResult SaveTemplates(const ModuleTarget& module, const std::vector<int>& pages,
                         TemplateFileWriter& file, TransferHooks& hooks);

} // namespace dactyl::filecore
