#include "platform/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/path_split.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

namespace {

const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How a folder the one who runs the program named is opened: links followed, never blocking.
const int kNamedDirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

WalkStepHook walkStepHook = nullptr;

// Splits a path into its components; ".." refused (EINVAL), "." and empty ones skipped.
bool splitComponents(const std::string& path, std::vector<std::string>& parts) {
    for (std::string& part : pathComponents(path)) {
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
        parts.push_back(std::move(part));
    }
    return true;
}

// O_DIRECTORY answers ENOTDIR for a link as for a file; errno becomes ELOOP for a link.
void tellLinkApart(int dirFd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        errno = ENOTDIR;
}

// Whether the folder open at `fd` is the one this process made in `parentFd` a moment ago
// (`made` as looked at right after mkdirat): the same folder, still ours, on the parent's
// file system and empty. Whoever owns the parent can rename entries in it at any time, so
// anything else may be a folder of theirs swapped in.
bool isFolderJustMade(int parentFd, int fd, const struct stat& made) {
    struct stat parent, folder;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(fd, &folder) != 0) return false;
    if (!S_ISDIR(folder.st_mode) || !sameFile(folder, made) || folder.st_uid != ::geteuid() ||
        folder.st_dev != parent.st_dev)
        return false;
    std::vector<std::string> names;
    return listFolder(fd, names) && names.empty();
}

// Gives the folder `made` (just made by this process in `parentFd`) the parent's owner and group.
bool inheritOwner(int parentFd, int made) {
    struct stat parent, folder;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(made, &folder) != 0) return false;
    if (folder.st_uid == parent.st_uid && folder.st_gid == parent.st_gid) return true;
    return ::fchown(made, parent.st_uid, parent.st_gid) == 0;
}

// The link `name` in `dirFd` as one file: its lstat in `st` and its text in `text`, both taken
// through a descriptor of the link itself, so that the text is that of the link whose owner
// and names were looked at, whatever is renamed in the folder meanwhile. False with errno:
// EINVAL when the entry is no link (any more).
bool readLinkPinned(int dirFd, const std::string& name, struct stat& st, std::string& text) {
#if defined(__APPLE__)
    // The Mac opens the link itself with O_SYMLINK (O_NONBLOCK in case it is no link by now).
    UniqueFd link(::openat(dirFd, name.c_str(), O_RDONLY | O_SYMLINK | O_NONBLOCK | O_CLOEXEC));
#else
    // Linux: O_PATH|O_NOFOLLOW gives a descriptor of the link itself (the Mac's is above).
    UniqueFd link(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
#endif
    if (!link || ::fstat(link.get(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char buffer[PATH_MAX];
#if defined(__APPLE__)
    // The Mac reads a link's text through its descriptor only from macOS 13 on (freadlink).
    // Before that it is read by the name, which must still hold the link looked at afterwards;
    // the walks follow a link only in "/" or in a folder nobody but root can change, where
    // nobody else can exchange it in between.
    ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, sizeof buffer);
    struct stat now;
    if (n >= 0 && (!statAt(dirFd, name, now) || !sameFile(now, st))) {
        errno = EINVAL;
        return false;
    }
#else
    // Linux: readlinkat with an empty name reads the text of the link the descriptor holds.
    ssize_t n = ::readlinkat(link.get(), "", buffer, sizeof buffer);
#endif
    if (n < 0) return false;
    if (n == 0 || static_cast<size_t>(n) >= sizeof buffer) {
        errno = n == 0 ? EIO : ENAMETOOLONG;
        return false;
    }
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

// Whether the link `name` in "/", as readLinkPinned found it (`st`, `text`), is one of the
// system's links into "/private".
bool isSystemLinkText(const std::string& name, const struct stat& st, const std::string& text) {
    if (name != "tmp" && name != "var" && name != "etc") return false;
    return st.st_uid == 0 && (text == "private/" + name || text == "/private/" + name);
}

// Who besides root can change the file or folder open at `fd`, its access control list
// included: "" in `writer` when nobody, else the words of writerOtherThanRoot. Returns 0, or
// the errno of a look that failed (`writer` then says which).
int judgeForRoot(int fd, TrustedGroups trusted, std::string& writer) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        writer = "cannot be looked at (" + std::string(strerror(error)) + ")";
        return error;
    }
    writer = writerOtherThanRoot(st, trusted);
    if (!writer.empty()) return 0;
    std::string changer;
    if (!aclChangerOtherThanRoot(fd, trusted, changer)) {
        const int error = errno != 0 ? errno : EIO;
        writer = "has an access control list that cannot be read (" + std::string(strerror(error)) + ")";
        return error;
    }
    if (!changer.empty()) writer = "can be changed by " + changer + " through its access control list";
    return 0;
}

// One walk as it goes: the folder it has reached, that folder's path from where the walk
// began (every link replaced by where it led), the components still to walk and the links
// followed; on failure the errno its caller acts on and the reason in words.
class Walker {
public:
    explicit Walker(const WalkRules& rules) : rules_(rules) {}

    // From "/", or from the folder `dirFd` (AT_FDCWD: the working folder), with `parts` to walk.
    bool startAtRoot(const std::vector<std::string>& parts) {
        pending_.assign(parts.begin(), parts.end());
        return enterRoot();
    }
    bool startBelow(int dirFd, const std::vector<std::string>& parts) {
        pending_.assign(parts.begin(), parts.end());
        absolute_ = false;
        path_.clear();
        UniqueFd start(::openat(dirFd, ".", kDirFlags));
        if (!start) return failed();
        return reach(std::move(start));
    }

    // Walks every component: the folder reached is the one the path names.
    bool walkAll() {
        while (!pending_.empty()) {
            if (!step()) return false;
        }
        return true;
    }

    // Walks every component but the last, which it names in `leaf`. A link there is followed
    // as the rules follow links; a path that then ends in a folder gives its parent and name.
    bool walkToParent(std::string& leaf) {
        while (!pending_.empty()) {
            if (pending_.size() > 1 || pending_.front() == "..") {
                if (!step()) return false;
                continue;
            }
            std::string name = std::move(pending_.front());
            pending_.pop_front();
            struct stat st;
            if (rules_.links == FollowLinks::kRoots && statAt(folder_.get(), name, st) && S_ISLNK(st.st_mode)) {
                if (!follow(name)) return false;
                continue;
            }
            leaf = std::move(name);
            return true;
        }
        if (path_.empty()) return fail(EINVAL, "it names no file");
        leaf = path_.back();
        return stepUp();
    }

    bool fail(int error, const std::string& why) {
        error_ = error;
        refusal_ = why;
        return false;
    }

    // Hands the folder reached to the caller, with what `result` asks; on failure an invalid
    // descriptor and errno set.
    UniqueFd finish(bool ok, WalkResult* result) {
        if (result != nullptr) {
            result->madeLast = ok && madeLast_;
            result->reachedPath = ok ? joinComponents(path_, absolute_) : std::string();
            result->refusal = ok ? std::string() : refusal_;
        }
        if (ok) return std::move(folder_);
        errno = error_ != 0 ? error_ : EIO;
        return UniqueFd();
    }

private:
    // The failed call's errno, and its words.
    bool failed() {
        const int error = errno != 0 ? errno : EIO;
        return fail(error, strerror(error));
    }

    std::string here() const { return joinComponents(path_, absolute_); }
    std::string pathTo(const std::string& name) const {
        std::vector<std::string> at = path_;
        at.push_back(name);
        return joinComponents(at, absolute_);
    }

    // Takes `fd`, the folder now reached, and judges it when the rules say so.
    bool reach(UniqueFd fd) {
        folder_ = std::move(fd);
        madeLast_ = false;
        if (!rules_.judgeFolders) return true;
        std::string writer;
        if (judgeForRoot(folder_.get(), kJudgedWalkGroups, writer) == 0 && writer.empty()) return true;
        return fail(EPERM, "the folder " + here() + " " + writer);
    }

    bool enterRoot() {
        absolute_ = true;
        path_.clear();
        UniqueFd root(::open("/", kDirFlags));
        if (!root) return failed();
        return reach(std::move(root));
    }

    bool step() {
        const std::string name = std::move(pending_.front());
        pending_.pop_front();
        return name == ".." ? stepUp() : stepDown(name);
    }

    // "..": the parent of the folder actually reached, as the kernel takes it; "/" stays.
    bool stepUp() {
        if (path_.empty()) {
            if (absolute_) return true;
            return fail(EINVAL, "a link on its way leads above where the walk began");
        }
        UniqueFd parent(::openat(folder_.get(), "..", kDirFlags));
        if (!parent) return failed();
        path_.pop_back();
        return reach(std::move(parent));
    }

    bool stepDown(const std::string& name) {
        if (walkStepHook != nullptr) walkStepHook(folder_.get(), name, false);
        UniqueFd next(::openat(folder_.get(), name.c_str(), kDirFlags));
        if (!next && errno == ENOENT && rules_.make) return makeAndEnter(name);
        if (!next) return notEntered(name);
        path_.push_back(name);
        return reach(std::move(next));
    }

    // Makes the missing folder `name` and goes into it. Whoever can change the folder may put
    // something else at the name between the make and the open: that is walked on as found
    // (a link as the rules say), and only the empty folder made here counts as made.
    bool makeAndEnter(const std::string& name) {
        struct stat made = {};
        bool created = false;
        if (::mkdirat(folder_.get(), name.c_str(), rules_.mode) == 0)
            created = statAt(folder_.get(), name, made);
        else if (errno != EEXIST)
            return failed();
        if (walkStepHook != nullptr) walkStepHook(folder_.get(), name, true);
        UniqueFd next(::openat(folder_.get(), name.c_str(), kDirFlags));
        if (!next) return notEntered(name);
        if (created && !isFolderJustMade(folder_.get(), next.get(), made)) created = false;
        if (created && rules_.inheritOwner && !inheritOwner(folder_.get(), next.get())) return failed();
        if (created && rules_.onMade && !rules_.onMade(next.get())) return failed();
        path_.push_back(name);
        if (!reach(std::move(next))) return false;
        madeLast_ = created;
        return true;
    }

    // The step into `name` failed with errno: a link there is followed when the rules let it.
    bool notEntered(const std::string& name) {
        const int error = errno;
        struct stat st;
        if ((error == ELOOP || error == ENOTDIR) && statAt(folder_.get(), name, st) && S_ISLNK(st.st_mode))
            return follow(name);
        if (error == ENOTDIR) return fail(ENOTDIR, "a folder on its way (" + pathTo(name) + ") is no folder");
        // What stands on the way is named, for a reader who is told the walk was refused.
        if (isRefusedShape(error)) return fail(error, pathTo(name) + ": " + strerror(error));
        errno = error;
        return failed();
    }

    // The link `name` in the folder reached: followed only as the rules say, its text put
    // before the rest of the path (from "/" when the text is absolute). The folder holding it
    // is judged first, so that nobody but root can exchange the link while it is looked at,
    // and the text is read through a descriptor of the very link whose owner is judged.
    bool follow(const std::string& name) {
        const bool systemOnly = rules_.links == FollowLinks::kSystemOnly;
        if (systemOnly && !(absolute_ && path_.empty()))
            return fail(ELOOP, "the link " + pathTo(name) + " is not followed");
        if (!systemOnly && !rules_.judgeFolders) {
            // A judged walk judged this folder when it reached it.
            std::string writer;
            const int error = judgeForRoot(folder_.get(), kJudgedWalkGroups, writer);
            if (error != 0) return fail(error, "the folder " + here() + " " + writer);
            if (!writer.empty()) return fail(ELOOP, "the link " + pathTo(name) + " lies in a folder that " + writer);
        }
        struct stat st;
        std::string text;
        if (!readLinkPinned(folder_.get(), name, st, text)) {
            if (errno == EINVAL || errno == ENOENT)
                return fail(EIO, "a folder on its way (" + pathTo(name) + ") changed while it was judged");
            return fail(errno, "the link " + pathTo(name) + " cannot be read");
        }
        if (systemOnly && !isSystemLinkText(name, st, text))
            return fail(ELOOP, "the link " + pathTo(name) + " is not followed");
        if (st.st_uid != 0)
            return fail(ELOOP, "the link " + pathTo(name) + " is owned by user " + std::to_string(st.st_uid));
        // A walk of anyone's folders follows root's link only in a folder of root's; one there
        // with another name elsewhere may have been brought from another folder.
        if (!systemOnly && !rules_.judgeFolders && st.st_nlink != 1)
            return fail(ELOOP, "the link " + pathTo(name) + " has another name too");
        if (++links_ > kMaxJudgedLinks)
            return fail(ELOOP, "more than " + std::to_string(kMaxJudgedLinks) + " links on its way");
        if (text[0] == '/' && !enterRoot()) return false;
        // ".." stays among them: it is taken from the folder reached when its turn comes.
        std::vector<std::string> parts = pathComponents(text);
        pending_.insert(pending_.begin(), parts.begin(), parts.end());
        return true;
    }

    const WalkRules& rules_;
    UniqueFd folder_;
    bool absolute_ = true;
    std::vector<std::string> path_;
    std::deque<std::string> pending_;
    int links_ = 0;
    bool madeLast_ = false;
    int error_ = 0;
    std::string refusal_;
};

// Starts `walker` on `path`: from "/" when it is absolute, from the working folder when it is
// relative and the rules take that. EINVAL for ".." in it or a relative path they refuse.
bool startOnPath(Walker& walker, const std::string& path, const WalkRules& rules) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    if ((!absolute && !rules.relativeFromWorkingFolder) || !splitComponents(path, parts))
        return walker.fail(EINVAL, strerror(EINVAL));
    return absolute ? walker.startAtRoot(parts) : walker.startBelow(AT_FDCWD, parts);
}

// Whether the rules can be kept by the kernel's own walk (kAsNamed), which neither makes nor
// judges folders; EINVAL when they cannot.
bool keptAsNamed(const WalkRules& rules) {
    if (!rules.make && !rules.judgeFolders) return true;
    errno = EINVAL;
    return false;
}

// Opens the folder `path` (from `dirFd` when relative) as the kernel walks it, for the rule
// kAsNamed.
UniqueFd openDirAsNamed(int dirFd, const std::string& path, const WalkRules& rules) {
    if (!keptAsNamed(rules)) return UniqueFd();
    return UniqueFd(::openat(dirFd, path.c_str(), kNamedDirFlags));
}

}  // namespace

bool isSystemPrivateLink(int rootFd, const std::string& name) {
    if (name != "tmp" && name != "var" && name != "etc") return false;
    struct stat st;
    std::string text;
    return readLinkPinned(rootFd, name, st, text) && isSystemLinkText(name, st, text);
}

std::string writerOtherThanRoot(const struct stat& st, TrustedGroups trusted) {
    if (st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return "can be written by every user";
    if ((st.st_mode & S_IWGRP) && !isTrustedGroup(st.st_gid, trusted))
        return "can be written by group " + std::to_string(st.st_gid);
    return std::string();
}

std::string writerOtherThanRoot(int fd, TrustedGroups trusted) {
    std::string writer;
    judgeForRoot(fd, trusted, writer);
    return writer;
}

WalkRules WalkRules::making(mode_t folderMode, MadeFolderHook hook) const {
    WalkRules rules = *this;
    rules.make = true;
    rules.mode = folderMode;
    rules.onMade = std::move(hook);
    return rules;
}

WalkRules WalkRules::inheritingOwner() const {
    WalkRules rules = *this;
    rules.inheritOwner = true;
    return rules;
}

WalkRules WalkRules::acceptingRelative() const {
    WalkRules rules = *this;
    rules.relativeFromWorkingFolder = true;
    return rules;
}

WalkRules noLinks() { return WalkRules(); }

WalkRules rootsLinks() {
    WalkRules rules;
    rules.links = FollowLinks::kRoots;
    return rules;
}

WalkRules judgedForRoot() {
    WalkRules rules = rootsLinks();
    rules.judgeFolders = true;
    return rules;
}

WalkRules asNamed() {
    WalkRules rules;
    rules.links = FollowLinks::kAsNamed;
    rules.relativeFromWorkingFolder = true;
    return rules;
}

UniqueFd openDir(const std::string& path, const WalkRules& rules, WalkResult* result) {
    if (rules.links == FollowLinks::kAsNamed) return openDirAsNamed(AT_FDCWD, path, rules);
    Walker walker(rules);
    const bool ok = startOnPath(walker, path, rules) && walker.walkAll();
    return walker.finish(ok, result);
}

UniqueFd openDirAt(int dirFd, const std::string& relative, const WalkRules& rules, WalkResult* result) {
    if (rules.links == FollowLinks::kAsNamed) return openDirAsNamed(dirFd, relative.empty() ? "." : relative, rules);
    Walker walker(rules);
    std::vector<std::string> parts;
    const bool ok = splitComponents(relative, parts) ? walker.startBelow(dirFd, parts) && walker.walkAll()
                                                     : walker.fail(EINVAL, strerror(EINVAL));
    return walker.finish(ok, result);
}

UniqueFd openParent(const std::string& path, std::string& leaf, const WalkRules& rules, WalkResult* result) {
    const PathSplit split = splitPath(path);
    Walker walker(rules);
    if (split.leaf.empty() || split.leaf == "." || split.leaf == "..")
        return walker.finish(walker.fail(EINVAL, "it names no file"), result);
    if (rules.links == FollowLinks::kAsNamed) {
        UniqueFd folder = openDirAsNamed(AT_FDCWD, split.folder.empty() ? "." : split.folder, rules);
        if (folder) leaf = split.leaf;
        return folder;
    }
    std::string name;
    const bool ok = startOnPath(walker, path, rules) && walker.walkToParent(name);
    UniqueFd folder = walker.finish(ok, result);
    if (folder) leaf = name;
    return folder;
}

std::string withoutSystemLink(const std::string& path) {
    size_t start = path.find_first_not_of('/');
    if (start == std::string::npos || start == 0) return path;
    size_t end = path.find('/', start);
    std::string first = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    UniqueFd root(::open("/", kDirFlags));
    if (!root || !isSystemPrivateLink(root.get(), first)) return path;
    return "/private/" + path.substr(start);
}

namespace {

// The checks every open of a regular file makes on what it opened (with O_NONBLOCK): see
// openFileAt. `folderError` is the errno a folder is refused with.
UniqueFd keepIfRegular(UniqueFd fd, int flags, off_t maxBytes, HardLinks links, int folderError) {
    if (!fd) return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    int refusal = 0;
    if (!S_ISREG(st.st_mode))
        refusal = S_ISDIR(st.st_mode) ? folderError : EINVAL;
    else if (maxBytes > 0 && st.st_size > maxBytes)
        refusal = EFBIG;
    else if (links == HardLinks::kSingle && st.st_nlink != 1)
        refusal = EMLINK;
    if (refusal != 0) {
        fd.reset();
        errno = refusal;
        return UniqueFd();
    }
    if ((flags & O_NONBLOCK) == 0) {
        int current = ::fcntl(fd.get(), F_GETFL);
        if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, off_t maxBytes, HardLinks links) {
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    return keepIfRegular(std::move(fd), flags, maxBytes, links, EINVAL);
}

UniqueFd openFile(const std::string& path, const WalkRules& rules, off_t maxBytes) {
    if (rules.links == FollowLinks::kAsNamed) {
        if (!keptAsNamed(rules)) return UniqueFd();
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return keepIfRegular(std::move(fd), O_RDONLY, maxBytes, HardLinks::kAny, EISDIR);
    }
    std::string leaf;
    UniqueFd parent = openParent(path, leaf, rules);
    if (!parent) return parent;
    return openFileAt(parent.get(), leaf, O_RDONLY, 0, maxBytes);
}

bool statPath(const std::string& path, const WalkRules& rules, struct stat& out) {
    std::string leaf;
    UniqueFd parent = openParent(path, leaf, rules);
    return parent && statAt(parent.get(), leaf, out);
}

bool readAll(int fd, std::string& out, size_t maxBytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        // The size was judged when the file was opened; a file that grew since is not read on.
        if (static_cast<size_t>(n) > maxBytes - bytes.size()) {
            errno = EFBIG;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    out.swap(bytes);
    return true;
}

namespace {

// An open directory stream, closed (with its descriptor) on every way out, memory running out
// while the names are copied included; errno is kept across the close.
struct DirStreamCloser {
    void operator()(DIR* dir) const {
        const int saved = errno;
        ::closedir(dir);
        errno = saved;
    }
};
using DirStream = std::unique_ptr<DIR, DirStreamCloser>;

}  // namespace

bool listFolder(int dirFd, std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: closedir closes it, and the caller's offset is not moved.
    UniqueFd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd) return false;
    DirStream dir(::fdopendir(listFd.get()));
    if (!dir) return false;
    // From here the stream owns the descriptor.
    listFd.release();
    for (;;) {
        // readdir answers NULL both at the end and on an error; only errno tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno == 0;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.emplace_back(name);
    }
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& data) { return writeAll(fd, data.data(), data.size()); }

bool statAt(int dirFd, const std::string& name, struct stat& out) {
    return ::fstatat(dirFd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

void removeIfSame(int dirFd, const std::string& name, const struct stat& st) {
    int saved = errno;
    struct stat now;
    if (statAt(dirFd, name, now) && sameFile(now, st))
        ::unlinkat(dirFd, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0);
    errno = saved;
}

namespace {

// A hidden name beside `name` that no one is likely to hold; the exclusive create that uses
// it refuses one that is taken all the same.
std::string freshWorkingName(const std::string& name, unsigned attempt) {
    static unsigned counter = 0;
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char tail[64];
    snprintf(tail, sizeof tail, ".%ld.%lx.%u", static_cast<long>(::getpid()),
             static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(now.tv_sec) << 20),
             ++counter + attempt);
    return "." + name + tail;
}

}  // namespace

bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const FileFiller& fill) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    const bool inPlace = how.placement == Placement::kInPlace;
    std::string working = inPlace ? name : how.workingName;
    UniqueFd out;
    for (unsigned attempt = 0; !out; ++attempt) {
        if (!inPlace && how.workingName.empty()) working = freshWorkingName(name, attempt);
        out = openFileAt(dirFd, working, O_WRONLY | O_CREAT | O_EXCL, how.mode);
        if (out) break;
        if (errno != EEXIST || inPlace || !how.workingName.empty() || attempt >= 16) return false;
    }
    struct stat made;
    if (::fstat(out.get(), &made) != 0) {
        int saved = errno;
        out.reset();
        // Not known to be ours: a name made with O_EXCL a moment ago is, unless swapped since.
        ::unlinkat(dirFd, working.c_str(), 0);
        errno = saved;
        return false;
    }
    bool ok = !how.exactMode || ::fchmod(out.get(), how.mode) == 0;
    if (ok) ok = fill(out.get());
    if (ok) ok = ::fsync(out.get()) == 0;
    // A full disk may only show at the close.
    int error = ok ? 0 : errno;
    if (::close(out.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && how.placement == Placement::kLinkNew) {
        if (::linkat(dirFd, working.c_str(), dirFd, name.c_str(), 0) != 0) {
            ok = false;
            error = errno;
        } else {
            // The name must now be the very file written; anything else means someone raced us.
            struct stat linked;
            if (!statAt(dirFd, name, linked) || !sameFile(linked, made)) {
                ok = false;
                error = EEXIST;
            }
        }
    } else if (ok && how.placement == Placement::kReplace) {
        if (::renameat(dirFd, working.c_str(), dirFd, name.c_str()) != 0) {
            ok = false;
            error = errno;
        }
    }
    // The linked file keeps its working name until here; a renamed one has none left.
    if (!ok || how.placement == Placement::kLinkNew) removeIfSame(dirFd, working, made);
    errno = error;
    return ok;
}

bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const std::string& bytes) {
    return writeNewFileAt(dirFd, name, how, [&bytes](int fd) { return writeAll(fd, bytes); });
}

ChangeTimes changeTimes(const struct stat& st) {
    constexpr long long kNanosPerSecond = 1000000000LL;
    ChangeTimes times;
#if defined(__APPLE__)
    times.modified = st.st_mtimespec.tv_sec * kNanosPerSecond + st.st_mtimespec.tv_nsec;
    times.changed = st.st_ctimespec.tv_sec * kNanosPerSecond + st.st_ctimespec.tv_nsec;
#else
    times.modified = st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec;
    times.changed = st.st_ctim.tv_sec * kNanosPerSecond + st.st_ctim.tv_nsec;
#endif
    return times;
}

bool giveToFolderOwner(int dirFd, int fd, mode_t mode) {
    struct stat folder, file;
    if (::fstat(dirFd, &folder) != 0 || ::fstat(fd, &file) != 0) return false;
    if (!S_ISREG(file.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // The owner first: a change of owner clears the set-id bits a mode may hold.
    if ((file.st_uid != folder.st_uid || file.st_gid != folder.st_gid) &&
        ::fchown(fd, folder.st_uid, folder.st_gid) != 0)
        return false;
    const mode_t kept = folder.st_uid == 0 ? mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH) : mode;
    return ::fchmod(fd, kept) == 0;
}

UniqueFd makeDirExclusiveAt(int dirFd, const std::string& name, mode_t mode) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    if (::mkdirat(dirFd, name.c_str(), mode) != 0) return UniqueFd();
    if (walkStepHook != nullptr) walkStepHook(dirFd, name, true);
    UniqueFd made(::openat(dirFd, name.c_str(), kDirFlags));
    struct stat st;
    if (!made || ::fstat(made.get(), &st) != 0) {
        const int error = errno;
        if (!made && errno == ENOTDIR) {
            tellLinkApart(dirFd, name);
            return UniqueFd();
        }
        // Made but not opened: an empty folder is all that can go, so nothing else is at risk.
        made.reset();
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return UniqueFd();
    }
    int error = 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        error = EPERM;
    else if (::fchmod(made.get(), mode) != 0)
        error = errno;
    if (error == 0) return made;
    made.reset();
    // Only the empty folder made here goes: one swapped in or filled meanwhile stays.
    if (st.st_uid == ::geteuid()) removeIfSame(dirFd, name, st);
    errno = error;
    return UniqueFd();
}

UniqueFd openNamedFileForWriting(const std::string& path, mode_t mode, bool& created) {
    created = false;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd) {
        created = true;
    } else if (errno == EEXIST) {
        fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd) return fd;
    int current = ::fcntl(fd.get(), F_GETFL);
    if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    return fd;
}

void nextDataRun(int fd, uint64_t from, uint64_t limit, uint64_t& begin, uint64_t& end) {
    begin = from;
    end = limit;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    // Linux, and the Mac from macOS 10.12 on where its headers define them (they answer only on
    // file systems that keep holes; elsewhere EINVAL, and the file counts as all data).
    off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) begin = limit;
        return;
    }
    begin = std::min<uint64_t>(static_cast<uint64_t>(data), limit);
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole >= 0) end = std::min<uint64_t>(static_cast<uint64_t>(hole), limit);
#else
    // No way to ask for holes: the whole rest is copied as data.
    static_cast<void>(fd);
#endif
}

void setWalkStepHook(WalkStepHook hook) { walkStepHook = hook; }

}  // namespace platform
