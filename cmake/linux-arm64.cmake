# Cross-builds the Linux programs for arm64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu), for a Raspberry Pi or another ARM board. Its programs and tests run here
# under qemu-user, named as the emulator (no binfmt needed), with the target's C library as
# Debian's multiarch installs it (libc6:arm64), where qemu-user finds it by itself: a child forked
# under -L /usr/aarch64-linux-gnu, the cross toolchain's copy, hangs in Debian 12's qemu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The target's libraries where Debian's multiarch puts them (libvterm-dev:arm64, for the tests).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
