// The calls of records/host_files.h on a board held in memory (records/host_files_memory.h).
#include "records/host_files.h"
#include "records/host_files_memory.h"

#include <cstdint>
#include <cstring>

namespace {

memory_file board[memory_board_files];
int board_size;

// An open file: which file of the board, and the offset a read starts at. A handle is its index.
struct open_file {
    int file;  // -1 when the handle is free
    int64_t offset;
};
open_file handles[memory_board_files] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};

const char* last_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

open_file* handle(int16_t fd) {
    return fd >= 0 && fd < memory_board_files && handles[fd].file >= 0 ? &handles[fd] : nullptr;
}

}  // namespace

void host_memory_board(std::span<const memory_file> files) {
    board_size = 0;
    for (const memory_file& f : files)
        if (board_size < memory_board_files) board[board_size++] = f;
    for (open_file& h : handles) h.file = -1;
}

int16_t host_open(const char* path, host_found* where) {
    if (where) where->found = false;
    const char* name = last_part(path);
    for (int f = 0; f < board_size; ++f) {
        if (std::strcmp(board[f].name, name) != 0) continue;
        for (int16_t fd = 0; fd < memory_board_files; ++fd) {
            if (handles[fd].file >= 0) continue;
            handles[fd] = {f, 0};
            if (where) {
                where->found = true;
                std::strncpy(where->path, board[f].name, sizeof where->path - 1);
                where->path[sizeof where->path - 1] = '\0';
                where->id = {0, uint64_t(f) + 1};
                where->way = {host_place::as_written, 0, false, true};
            }
            return fd;
        }
        return -1;  // every handle in use
    }
    return -1;
}

int16_t host_open_beside(const host_found&, const char* path, host_found* where) {
    return host_open(path, where);
}

int32_t host_read(int16_t fd, void* buf, int32_t n) {
    open_file* h = handle(fd);
    if (h == nullptr || n <= 0) return 0;
    const std::span<const uint8_t> bytes = board[h->file].bytes;
    if (h->offset >= int64_t(bytes.size())) return 0;
    const int64_t left = int64_t(bytes.size()) - h->offset;
    const int32_t got = left < n ? int32_t(left) : n;
    std::memcpy(buf, bytes.data() + h->offset, std::size_t(got));
    h->offset += got;
    return got;
}

// As lseek: an offset past the end is kept (a read there answers nothing), one before the start
// fails and leaves the offset.
int64_t host_seek(int16_t fd, int64_t offset, int whence) {
    open_file* h = handle(fd);
    if (h == nullptr) return -1;
    const int64_t base = whence == SEEK_END ? int64_t(board[h->file].bytes.size()) : 0;
    if (offset < -base || offset > INT64_MAX - base) return -1;
    h->offset = base + offset;
    return h->offset;
}

int64_t host_tell(int16_t fd) {
    const open_file* h = handle(fd);
    return h ? h->offset : -1;
}

void host_close(int16_t fd) {
    if (open_file* h = handle(fd)) h->file = -1;
}

bool host_find_dir(const char*, char* out, std::size_t size, host_way* way) {
    if (size < 2) return false;
    std::strcpy(out, ".");
    if (way) *way = {host_place::as_written, 0, false, true};
    return true;
}

void host_dir_of(const char*, char* out, std::size_t size) {
    // Every file of a board in memory is found by its name alone, as in the current directory.
    if (size >= 2) std::strcpy(out, ".");
}
