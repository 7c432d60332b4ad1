# What a cross build with Debian's cross compilers and multiarch libraries
# shares; included by the toolchain files of this folder after they set
# VYRMON_CROSS_TRIPLET (the GNU triplet, also the multiarch folder name) and
# VYRMON_CROSS_QEMU (the qemu-user program for the target's programs).
#
# The libraries of the target come as Debian packages of its architecture
# (libcairo2-dev:arm64, ...): their headers share /usr/include with the build
# host's, their libraries and .pc files live in /usr/lib/<triplet>, where the
# cross compiler looks by itself. Header-only libraries (Boost,
# nlohmann-json) are taken from the build host. scripts/setup-deps.sh --cross
# installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VYRMON_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VYRMON_CROSS_TRIPLET}-g++)

# Debian's wrapper reads only the target's .pc files (and the shared ones of
# /usr/share/pkgconfig): a build host's library can never slip into the link.
set(PKG_CONFIG_EXECUTABLE ${VYRMON_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target architecture")

# The package build runs the programs to write their systemd units
# (cmake/Packaging.cmake). qemu-user finds the target's loader and libraries
# where multiarch installed them; no binfmt_misc registration is needed.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VYRMON_CROSS_QEMU})
