#pragma once
// Checked writes of the gallery runs' record and report files. A record line
// is appended whole or not at all: a write that fails part-way (a full disk)
// is cut back to where the file ended, so the next run's line never glues
// onto half of this one. Qt-free.
#include <cstdint>
#include <string>
#include <string_view>

namespace dactyl::galleryrun {

// Appends `utf8` in GBK to `path` (created when missing). On failure the file
// is as it was before and `error` names the file and the system's reason.
bool AppendRecord(const std::string& path, std::string_view utf8, std::string& error);

// Replaces `path` with `bytes` (written beside it and renamed, so a failed
// write leaves the old file). `error` as above.
bool WriteReportFile(const std::string& path, std::string_view bytes, std::string& error);

// Copies a file through the same checked write.
bool CopyRecordFile(const std::string& from, const std::string& to, std::string& error);

// Empty when a file can be created in `folder`; otherwise the reason, with
// the folder's name.
std::string FolderWriteProblem(const std::string& folder);

namespace detail {
// Tests stand in for a small file system: after `bytes` more bytes, writes of
// these helpers fail with "No space left on device". Negative: no limit.
void SetWriteLimitForTesting(std::int64_t bytes);
} // namespace detail

} // namespace dactyl::galleryrun
