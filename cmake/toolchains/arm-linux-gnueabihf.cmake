# Debian armhf, e.g. 32-bit Raspberry Pi OS on a Raspberry Pi 2 or newer:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# scripts/package.sh --arch armhf does this and makes the package.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VYRMON_CROSS_TRIPLET arm-linux-gnueabihf)
set(VYRMON_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianMultiarch.cmake)
