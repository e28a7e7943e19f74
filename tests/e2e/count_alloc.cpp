// Preloaded into the program to count heap allocations whose caller is the program's own code
// (the executable itself), as opposed to the C and C++ runtimes. Writes both counts at exit to
// the file named by COUNT_ALLOC_OUT: "own N\nall M\n".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

uintptr_t exe_lo = 0, exe_hi = 0;
unsigned long own = 0, all = 0;

int find_exe(dl_phdr_info* info, size_t, void*) {
    // The first object listed is the executable.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        if (exe_lo == 0 || lo < exe_lo) exe_lo = lo;
        if (hi > exe_hi) exe_hi = hi;
    }
    return 1;
}

void count(void* caller) {
    if (exe_hi == 0) dl_iterate_phdr(find_exe, nullptr);
    ++all;
    const auto a = reinterpret_cast<uintptr_t>(caller);
    if (a >= exe_lo && a < exe_hi) ++own;
}

struct report {
    ~report() {
        if (const char* path = std::getenv("COUNT_ALLOC_OUT")) {
            if (FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "own %lu\nall %lu\n", own, all);
                std::fclose(f);
            }
        }
    }
} at_exit;

}  // namespace

extern "C" void* malloc(size_t n) {
    count(__builtin_return_address(0));
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    count(__builtin_return_address(0));
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    count(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
void* operator new(size_t n) {
    count(__builtin_return_address(0));
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    count(__builtin_return_address(0));
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
