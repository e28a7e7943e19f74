// Where the export goes: a regular file is replaced whole at once, so that a BBS or a web server
// reading it never sees half a file; anything else that stands at OUTPUT (a device, a FIFO, a
// socket, one of the program's own descriptors) is written where it stands, never replaced.
// The writing is export/output.cpp, over each system's own means (export/output_platform.h):
// export/output_linux.cpp, export/output_win.cpp.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "records/host_files.h"

// How an OUTPUT is written.
enum class output_kind {
    file,          // a regular file, or none yet: replaced whole at once
    in_place,      // a character device, a FIFO, a socket, a link in /proc: opened and written
    descriptor,    // one of the program's own descriptors (-, /dev/stdout, /dev/fd/N): written to
    block_device,  // a disk: never written
};

// The longest name in a directory, in bytes with its NUL: NAME_MAX here; on Windows, whose names
// hold 255 UTF-16 units, that many in UTF-8, each at most 3 bytes.
#ifdef _WIN32
inline constexpr std::size_t output_name_size = 3 * 255 + 1;
#else
inline constexpr std::size_t output_name_size = NAME_MAX + 1;
#endif

// What stands at a place, as its writing cares: a FIFO waits for its reader, a socket is
// connected to, a regular file behind a name that is not a path is added to.
enum class output_stands : uint8_t { regular, fifo, socket, other };

// What a file put in a file's place keeps of it, where the system leaves that to the program (on
// Windows the replace itself keeps the old file's attributes and permissions): its permission
// bits, its owner and its group.
struct output_keeps {
    uint32_t mode;
    uint32_t owner, group;
};

// Where an OUTPUT leads once its links are followed.
struct output_place {
    output_kind kind;
    intptr_t dir;                 // the directory it is in, held until release_output (a
                                  // descriptor; on Windows a handle), or -1
    char name[output_name_size];  // its name in dir (on Windows a device's whole path)
    int fd;                       // for a descriptor: which one
    bool exists;
    output_stands stands;         // what is there, when it exists
    output_keeps keeps;           // of what is there, when it exists
    file_identity id;             // which file that is, when it exists
    file_identity dir_id;         // which directory dir is
};

// The directory a relative OUTPUT is taken from: the current one, kept (open) so that it stays
// the one the command started in after the board's directory is entered. Answers -1 (errno set)
// where it can't be kept.
int output_start_dir();
// find_output's base for the current directory, whichever it is then.
extern const int output_current_dir;

// The place of the program's own descriptor fd.
bool output_descriptor(int fd, output_place& place);

// Follows path (relative to the directory base) through its links, as a link's own directory
// reads it, to the place it leads to: a dangling link leads to the file it names, still to be
// made. A link in a world-writable sticky directory (such as /tmp) is followed only when it is
// the user's or the directory owner's. Answers false (errno set) when the path leads to a
// directory, to no directory, or round a loop of links.
bool find_output(int base, const char* path, output_place& place);

// Writes bytes at place: a file is replaced (written beside it under a short temporary name,
// flushed to disk, renamed over it), keeping an existing file's permission bits, its group where
// the user may set it and its owner where allowed (root); a new file is 0644 less the umask. What
// else stands there is opened (a socket connected to) and written in full. Answers false (errno
// set) when it can't, with a file left as it was.
bool write_output(const output_place& place, const char* bytes, std::size_t n);

// An output written in pieces that is still replaced whole at once: a file's pieces go to the
// temporary file beside it, which takes the file's place once all of them are written (with
// write_output's care); what else stands at the place takes each piece as it comes.
struct output_writing {
    intptr_t handle;  // where the pieces go: a descriptor (on Windows a HANDLE)
    char tmp[32];     // for a file: the temporary file's name in the place's directory
};
// Starts writing at place. Answers false (errno set) when it can't, with nothing changed.
bool begin_output(const output_place& place, output_writing& w);
// Writes the next piece. Answers false (errno set) when it can't.
bool write_piece(output_writing& w, const char* bytes, std::size_t n);
// Ends the writing: complete, a file's temporary file takes its place; else it is removed and
// the file stays as it was. Answers whether the output was written (errno set where not, and
// kept from the piece that failed).
bool end_output(const output_place& place, output_writing& w, bool complete);

// Lets go of what find_output holds for a place (its directory).
void release_output(output_place& place);

// Whether the last write_output failed because another program held the file open so that it
// could not be replaced, all the while write_output tried it again (for output_held_ms, cut
// short by an ending when following the board: errno EINTR then): on Windows, a file opened
// without sharing its deletion, as a BBS opens a bulletin it shows to a caller, or an editor a
// file. Never on Linux, where a file open elsewhere is replaced all the same.
inline constexpr int output_held_ms = 5000;
bool output_held();

// What the last write_output could not keep of the file it replaced: its group, where the user
// is not in it (the new file then has the user's group, or the directory's where that is
// set-group-ID). The groups' names, or their numbers.
struct output_group_loss {
    bool lost;
    char was[64], now[64];
};
const output_group_loss& output_lost_group();

// From now on the export follows the board: what stands in place (a FIFO, a socket, a device)
// is written without ever waiting in a way an ending can't stop, and a FIFO without a reader is
// not waited for (write_output fails with ENXIO).
void output_following();

// Whether a file can be written at place, as write_output would write it: a temporary made
// beside it and removed again. What stands in place counts as writable.
bool output_can_be_made(const output_place& place);

// Run as root: whether the way to path (relative to base) leads through a link that an account
// other than root owns or could have put there (in a directory another account may write), which
// root does not follow; its path, as far as it was walked, in link. Always false for others.
bool output_link_refused(int base, const char* path, char* link, std::size_t size);
