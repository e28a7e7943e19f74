// How an output is written, the same on every system: a file replaced whole, what else stands
// at the place written where it stands, a descriptor as it is; each system's means of it in
// export/output_platform.h.
#include "export/output.h"

#include <cerrno>

#include "export/output_platform.h"

bool begin_output(const output_place& p, output_writing& w) {
    w = {};
    w.handle = no_output_handle;
    platform_output_begins();
    switch (p.kind) {
    case output_kind::file: return platform_begin_replacing(p, w);
    case output_kind::in_place: return platform_open_in_place(p, w);
    case output_kind::descriptor:  // the bytes as they are: on Windows no CR added
        w.handle = platform_descriptor_handle(p.fd);
        return true;
    case output_kind::block_device: break;
    }
    errno = EPERM;
    return false;
}

bool write_piece(output_writing& w, const char* bytes, std::size_t n) {
    return platform_write_all(w.handle, bytes, n);
}

bool end_output(const output_place& p, output_writing& w, bool complete) {
    bool ok = complete;
    switch (p.kind) {
    case output_kind::file: ok = platform_end_replacing(p, w, ok); break;
    case output_kind::in_place: ok = platform_close_in_place(w, ok); break;
    case output_kind::descriptor:
    case output_kind::block_device: break;
    }
    w.handle = no_output_handle;
    return ok;
}

bool write_output(const output_place& p, const char* bytes, std::size_t n) {
    output_writing w;
    if (!begin_output(p, w)) return false;
    return end_output(p, w, write_piece(w, bytes, n));
}

void release_output(output_place& p) {
    if (p.dir != -1) platform_release_dir(p.dir);
    p.dir = -1;
}
