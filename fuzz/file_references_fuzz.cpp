// The alias-record, bookmark-data and Finder-alias readers on arbitrary blobs. The blob is
// copied to a buffer of its exact size, so a read one byte past it is caught.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_references.h"

namespace {

// What the readers promise for any blob: an absolute path, or a failed read.
void checkPath(bool ok, const std::string& path) {
    if (ok && (path.empty() || path[0] != '/')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> blob(data, data + size);
    platform::fileReferenceKind(blob);
    std::string path;
    checkPath(platform::aliasRecordTargetPath(blob, path), path);
    path.clear();
    checkPath(platform::bookmarkTargetPath(blob, path), path);
    path.clear();
    checkPath(platform::fileReferenceTargetPath(blob, path), path);
    return 0;
}
