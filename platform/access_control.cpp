#include "platform/access_control.h"

#include <cerrno>
#include <cstdint>
#include <string>

#if defined(__APPLE__)
#include <sys/acl.h>
#include <uuid/uuid.h>
#if __has_include(<membership.h>)
#include <membership.h>
#else
// The SDK's <membership.h> holds these; the headers of a cross-compiler may lack it.
extern "C" int mbr_uuid_to_id(const uuid_t uu, id_t* id, int* id_type);
#define ID_TYPE_UID 0
#define ID_TYPE_GID 1
#endif
#else
#include <sys/xattr.h>
#endif

namespace platform {

namespace {

const gid_t kWheelGroup = 0;
const gid_t kDaemonGroup = 1;
const gid_t kAdminGroup = 80;

}  // namespace

bool isTrustedGroup(gid_t gid, TrustedGroups trusted) {
    return (gid == kWheelGroup && (trusted & kTrustWheel) != 0) ||
           (gid == kDaemonGroup && (trusted & kTrustDaemon) != 0) ||
           (gid == kAdminGroup && (trusted & kTrustAdmin) != 0);
}

#if defined(__APPLE__)

namespace {

// What an allow entry may grant that changes the thing or what it holds (ACL_ADD_FILE and
// ACL_ADD_SUBDIRECTORY are the bits of the first two, named for folders).
const acl_perm_t kChangingRights[] = {ACL_WRITE_DATA, ACL_APPEND_DATA,  ACL_ADD_FILE,       ACL_ADD_SUBDIRECTORY,
                                      ACL_DELETE,     ACL_DELETE_CHILD, ACL_WRITE_SECURITY, ACL_CHANGE_OWNER};

// Whom the entry names, unless it is root or a trusted group: "" for them.
std::string untrustedQualifier(acl_entry_t entry, TrustedGroups trusted) {
    // The qualifier of an extended entry is the 16-byte identity (a guid_t) of a user or group.
    void* who = acl_get_qualifier(entry);
    if (who == nullptr) return "someone unknown";
    id_t id = 0;
    int type = -1;
    const int found = mbr_uuid_to_id(static_cast<const unsigned char*>(who), &id, &type);
    acl_free(who);
    if (found != 0) return "someone unknown";
    if (type == ID_TYPE_UID) return id == 0 ? std::string() : "user " + std::to_string(id);
    if (type == ID_TYPE_GID)
        return isTrustedGroup(static_cast<gid_t>(id), trusted) ? std::string() : "group " + std::to_string(id);
    return "someone unknown";
}

}  // namespace

bool aclChangerOtherThanRoot(int fd, TrustedGroups trusted, std::string& changer) {
    changer.clear();
    acl_t list = acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
    if (list == nullptr) return errno == ENOENT || errno == ENOTSUP;
    bool ok = true;
    acl_entry_t entry;
    // Deny entries are not weighed against allow entries: one that grants a change to
    // someone else is enough to distrust the thing.
    for (int which = ACL_FIRST_ENTRY; changer.empty() && acl_get_entry(list, which, &entry) == 0;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_flagset_t flags;
        acl_permset_t rights;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_flagset_np(entry, &flags) != 0 ||
            acl_get_permset(entry, &rights) != 0) {
            ok = false;
            break;
        }
        // An entry only for what will be made inside grants nothing on the folder itself.
        if (tag != ACL_EXTENDED_ALLOW || acl_get_flag_np(flags, ACL_ENTRY_ONLY_INHERIT) == 1) continue;
        bool changes = false;
        for (acl_perm_t right : kChangingRights) changes = changes || acl_get_perm_np(rights, right) == 1;
        if (changes) changer = untrustedQualifier(entry, trusted);
    }
    const int saved = errno;
    acl_free(list);
    errno = saved;
    return ok;
}

#else

namespace {

// The POSIX access list, as Linux keeps it in an extended attribute: a little-endian version
// (2), then entries of a 16-bit tag, 16-bit permissions and a 32-bit id. The Mac's lists are
// read by acl_get_fd_np instead (above).
const char kAccessListName[] = "system.posix_acl_access";
const uint32_t kAccessListVersion = 2;
const size_t kHeaderBytes = 4;
const size_t kEntryBytes = 8;
const size_t kMaxListBytes = 64 * 1024;  // far more entries than any file system keeps
const uint16_t kTagUserObj = 0x01, kTagUser = 0x02, kTagGroupObj = 0x04, kTagGroup = 0x08, kTagMask = 0x10,
               kTagOther = 0x20;
const uint16_t kWrite = 0x02;

uint32_t littleEndian(const std::string& bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The list's bytes; empty when the file has none or its file system keeps none.
bool readAccessList(int fd, std::string& bytes) {
    bytes.clear();
    // The list may change size between the two calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        ssize_t size = ::fgetxattr(fd, kAccessListName, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP;
        if (static_cast<size_t>(size) > kMaxListBytes) {
            errno = E2BIG;
            return false;
        }
        bytes.assign(static_cast<size_t>(size) + 1, '\0');
        ssize_t got = ::fgetxattr(fd, kAccessListName, &bytes[0], static_cast<size_t>(size));
        if (got >= 0) {
            bytes.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

}  // namespace

bool aclChangerOtherThanRoot(int fd, TrustedGroups trusted, std::string& changer) {
    changer.clear();
    std::string bytes;
    if (!readAccessList(fd, bytes)) return false;
    if (bytes.empty()) return true;
    if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0 ||
        littleEndian(bytes, 0, 4) != kAccessListVersion) {
        errno = EINVAL;
        return false;
    }
    // The named entries grant only what the mask lets through.
    uint16_t mask = 0x07;
    for (size_t at = kHeaderBytes; at < bytes.size(); at += kEntryBytes) {
        if (littleEndian(bytes, at, 2) == kTagMask) mask = static_cast<uint16_t>(littleEndian(bytes, at + 2, 2));
    }
    for (size_t at = kHeaderBytes; at < bytes.size(); at += kEntryBytes) {
        const uint16_t tag = static_cast<uint16_t>(littleEndian(bytes, at, 2));
        const uint16_t rights = static_cast<uint16_t>(littleEndian(bytes, at + 2, 2));
        const uint32_t id = littleEndian(bytes, at + 4, 4);
        const bool writes = (rights & mask & kWrite) != 0;
        switch (tag) {
            case kTagUser:
                if (writes && id != 0) changer = "user " + std::to_string(id);
                break;
            case kTagGroup:
                if (writes && !isTrustedGroup(static_cast<gid_t>(id), trusted)) changer = "group " + std::to_string(id);
                break;
            // The owner and the others are what the mode bits show; with a mask the group
            // bits show the mask, which bounds the owning group's rights too.
            case kTagUserObj:
            case kTagGroupObj:
            case kTagMask:
            case kTagOther: break;
            default: errno = EINVAL; return false;
        }
        if (!changer.empty()) return true;
    }
    return true;
}

#endif

}  // namespace platform
