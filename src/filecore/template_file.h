#pragma once
// Template files. A template library file (.mb) is templates one after
// another, with no header, count or separator; a character file (.dat) is one
// template. Both are read as records of the module's template length; a
// trailing piece shorter than that is not a record.
#include "platform/replacing_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dactyl::filecore {

using Bytes = std::vector<std::uint8_t>;

// Room of the transfer buffer every template passes through, and so the
// longest template a file may hold.
inline constexpr int kTemplateTransferBytes = 102400;
// The length used when the library reports none.
inline constexpr int kDefaultTemplateBytes = 512;

constexpr bool ValidTemplateLength(int length) {
    return length > 0 && length <= kTemplateTransferBytes;
}

// Whole records of `length` bytes in `file`; the rest goes to `trailingBytes`.
// No records for a length outside ValidTemplateLength.
std::vector<Bytes> SplitTemplateRecords(std::span<const std::uint8_t> file, int length,
                                        std::size_t* trailingBytes = nullptr);

// Reads a template file record by record, so a file of any size is read with
// one record in memory.
class TemplateFileReader {
public:
    enum class Next {
        Record, // `record` holds the next whole record
        End,    // no more whole records (a shorter trailing piece is dropped)
        Error,  // the file could not be read
    };

    // False when the file cannot be opened or the length is not valid.
    bool open(const std::string& path, int recordLength);
    Next next(Bytes& record);
    // Whether nothing is left to read (also true before open).
    bool atEnd();
    // Bytes of the dropped trailing piece, known once next() returned End.
    std::size_t trailingBytes() const { return trailing_; }
    // Whole records the file held when it was opened (0 when its size is unknown).
    std::size_t recordCount() const { return records_; }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
    int length_ = 0;
    std::size_t trailing_ = 0;
    std::size_t records_ = 0;
};

// Writes a template library or character file through a ReplacingFile.
//
// What a save that does not finish (cancelled, or a library error mid-way)
// leaves: when no file stood under the chosen name, the whole records written
// so far are kept there (the user chose a new file, and gets what was saved);
// when a file stood there, it stays exactly as it was and the partial records
// are dropped, so an interrupted save never destroys a good library file.
class TemplateFileWriter {
public:
    // ok() false when the file cannot be created.
    explicit TemplateFileWriter(const std::string& path) : file_(path) {}
    bool ok() const { return file_.ok(); }
    const std::string& path() const { return file_.target(); }
    bool append(std::span<const std::uint8_t> record) { return file_.write(record); }
    std::uint64_t written() const { return file_.written(); }
    // The save finished: the file takes the chosen name.
    bool finish() { return file_.commit(); }
    // The save stopped early: see the class comment. True when the partial
    // file was kept under the chosen name.
    bool abandon();

private:
    platform::ReplacingFile file_;
};

} // namespace dactyl::filecore
