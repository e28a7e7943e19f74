// A directory's names on Linux: getdents64, whose entries are read straight into the buffer.
#include "records/dir_names.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

const char* next_dir_name(int dirfd, dir_names& names) {
    if (names.at >= names.size) {
        names.size = syscall(SYS_getdents64, dirfd, names.batch, sizeof names.batch);
        names.at = 0;
        if (names.size <= 0) {
            names.size = 0;
            return nullptr;
        }
    }
    // A linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
    unsigned short reclen;
    std::memcpy(&reclen, names.batch + names.at + 16, sizeof reclen);
    const char* name = names.batch + names.at + 19;
    names.at += reclen;
    return name;
}
