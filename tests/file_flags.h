#ifndef VARNEL_TESTS_FILE_FLAGS_H
#define VARNEL_TESTS_FILE_FLAGS_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

// Sets or clears one inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) as chattr does; false where the
// file system or the user cannot.
inline bool setFileFlag(const std::string& name, int flag, bool on) {
    int descriptor = ::open(name.c_str(), O_RDONLY);
    if (descriptor < 0) return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
}

#endif
