#include "formats/file_rights.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char* const AccessAcl = "system.posix_acl_access";

// Reads every extended attribute through list and get (the xattr calls on a descriptor or a
// name); false when they cannot be told.
template <class List, class Get>
bool readAttributesWith(List list, Get get, ExtendedAttributes& attributes) {
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP; // a file system without them: there are none
        names.resize(static_cast<size_t>(size));
        size = list(names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<size_t>(size));
            break;
        }
        if (errno != ERANGE || attempt == 3) return false; // ERANGE: one was added meanwhile
    }
    for (size_t at = 0; at < names.size();) {
        std::string name(&names[at], ::strnlen(&names[at], names.size() - at));
        at += name.size() + 1;
        std::string value;
        for (int attempt = 0;; ++attempt) {
            ssize_t size = get(name.c_str(), nullptr, 0);
            if (size >= 0) {
                value.resize(static_cast<size_t>(size));
                size = get(name.c_str(), &value[0], value.size());
            }
            if (size >= 0) {
                value.resize(static_cast<size_t>(size));
                attributes.emplace_back(name, value);
                break;
            }
            if (errno == ENODATA) break; // removed meanwhile
            if (errno != ERANGE || attempt == 3) return false;
        }
    }
    return true;
}

// Through a descriptor where the file opens for reading, else by its name.
bool readAttributes(const std::string& file, ExtendedAttributes& attributes) {
    int descriptor =
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool known;
    if (descriptor >= 0) {
        known = readAttributesWith(
            [&](char* list, size_t size) { return ::flistxattr(descriptor, list, size); },
            [&](const char* name, void* value, size_t size) {
                return ::fgetxattr(descriptor, name, value, size);
            },
            attributes);
        ::close(descriptor);
    } else {
        known = readAttributesWith(
            [&](char* list, size_t size) { return ::llistxattr(file.c_str(), list, size); },
            [&](const char* name, void* value, size_t size) {
                return ::lgetxattr(file.c_str(), name, value, size);
            },
            attributes);
    }
    return known;
}

// An ACL value: a 4-byte version (2), then entries of a 2-byte tag, 2-byte rights and a 4-byte
// id, little-endian.
enum AclTag {
    UserObj = 0x01,
    User = 0x02,
    GroupObj = 0x04,
    Group = 0x08,
    Mask = 0x10,
    Other = 0x20
};

unsigned aclNumber(const std::string& acl, size_t at, int bytes) {
    unsigned value = 0;
    for (int n = bytes; n-- > 0;) value = value << 8 | static_cast<unsigned char>(acl[at + n]);
    return value;
}

bool isAcl(const std::string& acl) {
    return acl.size() >= 4 && (acl.size() - 4) % 8 == 0 && aclNumber(acl, 0, 4) == 2;
}

// For a new file whose group is not the old file's: its group gets no more than the old file
// gave the others, which its members were to it; nor a set-id bit of an owner or group it lost.
mode_t narrowedForNewOwner(mode_t mode, bool ownerKept, bool groupKept) {
    if (!ownerKept) mode &= ~mode_t(S_ISUID);
    if (!groupKept) mode = (mode & ~mode_t(S_ISGID | 070)) | (mode & (mode << 3) & 070);
    return mode;
}

} // namespace

// The replacement keeps the old file's owner where allowed, else its group where the user is
// a member, so those who shared the file keep their access. Until its attributes are copied
// once the content is written (writing would drop a file capability), its mode gives no one
// more than the old file did.
void takeOldFilesRights(int descriptor, const struct stat& old, const std::string& target,
                        ExtendedAttributes& attributes) {
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0 &&
        ::fchown(descriptor, uid_t(-1), old.st_gid) != 0) {}
    struct stat now {};
    ::fstat(descriptor, &now);
    const bool groupKept = now.st_gid == old.st_gid;
    // An ACL the directory passes on to new files is not the old file's.
    ::fremovexattr(descriptor, AccessAcl);
    mode_t mode = narrowedForNewOwner(old.st_mode & 07777, now.st_uid == old.st_uid, groupKept);
    if (!readAttributes(target, attributes)) {
        attributes.clear();
        mode &= ~mode_t(077); // what the group and others had cannot be told
    }
    for (auto& attribute : attributes) {
        if (attribute.first != AccessAcl) continue;
        if (!groupKept) attribute.second = groupAsOthers(attribute.second);
        mode = narrowedMode(mode, attribute.second);
    }
    ::fchmod(descriptor, mode);
}

void giveAttributes(int descriptor, const ExtendedAttributes& attributes) {
    for (const auto& attribute : attributes)
        if (::fsetxattr(descriptor, attribute.first.c_str(), attribute.second.data(),
                        attribute.second.size(), 0) != 0) {}
}

mode_t narrowedMode(mode_t mode, const std::string& acl) {
    const mode_t ownerOnly = mode & ~mode_t(077);
    if (!isAcl(acl)) return ownerOnly;
    unsigned groupObj = 0, mask = 7, other = 0, named = 7;
    bool anyNamed = false;
    for (size_t at = 4; at < acl.size(); at += 8) {
        unsigned rights = aclNumber(acl, at + 2, 2) & 7;
        switch (aclNumber(acl, at, 2)) {
        case GroupObj:
            groupObj = rights;
            break;
        case Mask:
            mask = rights;
            break;
        case Other:
            other = rights;
            break;
        case User:
        case Group:
            named &= rights;
            anyNamed = true;
            break;
        case UserObj:
            break;
        default:
            return ownerOnly;
        }
    }
    // A named user or group member falls back on the group's or the others' bits.
    unsigned cap = anyNamed ? named & mask : 7;
    return ownerOnly | mode_t((groupObj & mask & cap) << 3) | mode_t(other & cap);
}

std::string groupAsOthers(std::string acl) {
    if (!isAcl(acl)) return acl;
    unsigned other = 0;
    for (size_t at = 4; at < acl.size(); at += 8)
        if (aclNumber(acl, at, 2) == Other) other = aclNumber(acl, at + 2, 2);
    for (size_t at = 4; at < acl.size(); at += 8)
        if (aclNumber(acl, at, 2) == GroupObj) {
            acl[at + 2] = char(aclNumber(acl, at + 2, 1) & other);
            acl[at + 3] = 0;
        }
    return acl;
}
