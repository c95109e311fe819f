// Readers of the macOS file-reference blobs (classic alias records, URL bookmark data and
// Finder alias files): blob in, target path out. Offsets and lengths in a blob are never
// trusted; a malformed blob is a failed read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class FileReferenceKind { Unknown, BookmarkData, AliasFile, AliasRecord };

// Returns the kind of blob by its header; Unknown when no layout fits.
FileReferenceKind fileReferenceKind(const std::vector<uint8_t>& blob);

// Returns true with the absolute target path of an alias record; false when it is malformed.
bool aliasRecordTargetPath(const std::vector<uint8_t>& blob, std::string& path);
// Returns true with the absolute target path of bookmark data or a Finder alias file.
bool bookmarkTargetPath(const std::vector<uint8_t>& blob, std::string& path);
// Returns true with the target path of any of the three kinds; false when it is malformed.
bool fileReferenceTargetPath(const std::vector<uint8_t>& blob, std::string& path);

// As fileReferenceTargetPath, and false unless the target exists now (links followed).
bool resolveFileReference(const std::vector<uint8_t>& blob, std::string& path);

}  // namespace platform
