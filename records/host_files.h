// Read-only access to the host's files, with the host's DOS-style paths mapped onto Linux.
//
// A path is the converted data path followed by a file name. Backslashes become '/', a drive
// letter ("C:") is dropped and what follows is taken as absolute. An absolute path is looked up
// under the current directory, then under each of its ancestors up to '/': the first place where
// it names a file wins, so a board copied from a DOS machine works where it lies. Each component
// is matched exactly first, else without regard to ASCII case.
#pragma once

#include <cstdint>

// A handle of an open host file, or -1.
int16_t host_open(const char* path);
// Reads up to n bytes; answers how many arrived (fewer only at the end of the file).
int32_t host_read(int16_t fd, void* buf, int32_t n);
// Positions from the start (whence 0) or from the end (whence 2); answers the new offset or -1.
int64_t host_seek(int16_t fd, int64_t offset, int whence);
int64_t host_tell(int16_t fd);
void host_close(int16_t fd);
