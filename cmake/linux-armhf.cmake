# Cross-builds the Linux programs for armhf with Debian's cross toolchain
# (g++-arm-linux-gnueabihf), for a Raspberry Pi or another ARM board. Its programs and tests run here
# under qemu-user, named as the emulator (no binfmt needed), with the target's C library as
# Debian's multiarch installs it (libc6:armhf), where qemu-user finds it by itself: a child forked
# under -L /usr/arm-linux-gnueabihf, the cross toolchain's copy, hangs in Debian 12's qemu.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The target's libraries where Debian's multiarch puts them (libvterm-dev:armhf, for the tests).
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm)
