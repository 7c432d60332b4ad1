# Debian arm64, e.g. 64-bit Raspberry Pi OS:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# scripts/package.sh --arch arm64 does this and makes the package.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VYRMON_CROSS_TRIPLET aarch64-linux-gnu)
set(VYRMON_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianMultiarch.cmake)
