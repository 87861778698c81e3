#ifndef VARNEL_FORMATS_FILE_RIGHTS_H
#define VARNEL_FORMATS_FILE_RIGHTS_H

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// What a replacement takes over from the file it replaces: owner, group, mode and extended
// attributes (its ACL, security labels, user attributes).

using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>; // name, value

// Gives the new file (descriptor) the old file's owner where the user may, else its group
// where the user is a member, and a mode that gives no one more than the old file did; reads
// the old file's attributes into attributes, to be given once the content is written.
void takeOldFilesRights(int descriptor, const struct stat& old, const std::string& target,
                        ExtendedAttributes& attributes);
// Attributes the system refuses to copy (a label the user may not give, an ACL the file system
// refuses) are left out; for an ACL the narrowed mode then stays.
void giveAttributes(int descriptor, const ExtendedAttributes& attributes);

// The mode that gives no one more than the ACL (an extended attribute value) did, for a file
// that cannot keep it: the owner's bits as they are, and for the group and others only the
// rights that every entry a user could fall back on allowed.
mode_t narrowedMode(mode_t mode, const std::string& acl);
// The ACL for a file whose owning group is not the old file's: that group's entry allows no
// more than the others' entry did.
std::string groupAsOthers(std::string acl);

#endif
