/*
 * Judges a program path for root in two stages. openParent with judgedForRoot walks and judges
 * every folder on the way. The leaf is then checked by its stat and again through an opened
 * descriptor whose identity must match. The first failing check's words are returned, so the order
 * of checks decides which reason appears.
 */
#include "platform/root_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/safe_dir.h"

namespace platform {

std::string untrustedProgramReason(const std::string& path) {
    std::string leaf;
    WalkResult walked;
    UniqueFd folder = openParent(path, leaf, judgedForRoot(), &walked);
    if (!folder) return walked.refusal;
    struct stat st;
    if (!statAt(folder.get(), leaf, st)) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Group write is left to writerOtherThanRoot below, which weighs the file's group.
    if (st.st_mode & S_IWOTH) return "it can be written by users other than its owner and group";
    // Its access control list is read through a descriptor, which must be the file looked at.
    UniqueFd file = openFileAt(folder.get(), leaf, O_RDONLY);
    struct stat opened;
    if (!file || ::fstat(file.get(), &opened) != 0) return strerror(errno);
    if (!sameFile(opened, st)) return "it changed while it was judged";
    const std::string writer = writerOtherThanRoot(file.get());
    if (!writer.empty()) return "it " + writer;
    if (!(opened.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return "it is not executable";
    return std::string();
}

}  // namespace platform
