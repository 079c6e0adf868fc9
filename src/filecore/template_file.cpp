/*
 * Reads template files as fixed-length records. SplitTemplateRecords does this from bytes already
 * in memory. TemplateFileReader does it from disk: call open, then next until End or Error, with
 * atEnd to look ahead. TemplateFileWriter::abandon decides what an unfinished save leaves behind.
 */
#include "filecore/template_file.h"

namespace dactyl::filecore {

std::vector<Bytes> SplitTemplateRecords(std::span<const std::uint8_t> file, int length,
                                        std::size_t* trailingBytes) {
    std::vector<Bytes> records;
    if (!ValidTemplateLength(length)) {
        if (trailingBytes)
            *trailingBytes = file.size();
        return records;
    }
    const std::size_t n = static_cast<std::size_t>(length);
    std::size_t at = 0;
    // The subtraction cannot underflow, since at only grows by n while n bytes remain. Example:
    // 1100 bytes with length 512 give two records and 76 trailing bytes.
    for (; file.size() - at >= n; at += n)
        records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (trailingBytes)
        *trailingBytes = file.size() - at;
    return records;
}

bool TemplateFileReader::open(const std::string& path, int recordLength) {
    // The earlier file is closed and the counters are reset first, so a failed open leaves a
    // reader that reports End and atEnd.
    file_.reset();
    trailing_ = 0;
    if (!ValidTemplateLength(recordLength))
        return false;
    file_.reset(std::fopen(path.c_str(), "rb"));
    length_ = recordLength;
    records_ = 0;
    if (!file_)
        return false;
    if (std::fseek(file_.get(), 0, SEEK_END) == 0) {
        // records_ stays 0 when the size cannot be found. A trailing piece is not counted.
        if (const long size = std::ftell(file_.get()); size > 0)
            records_ = std::size_t(size) / std::size_t(recordLength);
    }
    return std::fseek(file_.get(), 0, SEEK_SET) == 0;
}

TemplateFileReader::Next TemplateFileReader::next(Bytes& record) {
    if (!file_)
        return Next::End;
    record.resize(static_cast<std::size_t>(length_));
    // A short read without a stream error means end of file. The bytes read are only counted in
    // trailing_, and record comes back empty.
    const std::size_t got = std::fread(record.data(), 1, record.size(), file_.get());
    if (got == record.size())
        return Next::Record;
    if (std::ferror(file_.get()))
        return Next::Error;
    trailing_ = got;
    record.clear();
    return Next::End;
}

bool TemplateFileReader::atEnd() {
    if (!file_)
        return true;
    // Peeks one byte and puts it back. A file that ends on a whole record is reported as ended
    // without another next().
    const int c = std::fgetc(file_.get());
    if (c == EOF)
        return true;
    std::ungetc(c, file_.get());
    return false;
}

// Discards only when a file already stood under the name; otherwise it commits. The return
// therefore says whether the partial records remain there.
bool TemplateFileWriter::abandon() {
    if (file_.replacesExisting()) {
        file_.discard();
        return false;
    }
    return file_.commit();
}

} // namespace dactyl::filecore
