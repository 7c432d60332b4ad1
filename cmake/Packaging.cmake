# Template units, the service user and the Debian package.
#
# The template units are written at install time by the programs themselves,
# so that the units of an installation always carry the same hardening as
# "-install" writes, and ExecStart names the program where it was installed.
# A cross build runs them through its emulator (qemu-user, set by the
# toolchain files of cmake/toolchains), so its units are the same text.
set(run_built_program "")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "A cross build runs its programs at install time to write the systemd units: "
                        "set CMAKE_CROSSCOMPILING_EMULATOR (the toolchain files of cmake/toolchains do)")
  endif()
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND run_built_program "\"${word}\" ")
  endforeach()
endif()
foreach(pair "VYRMonComSvc;vyrmon-com" "VYRMonDataSvc;vyrmon-data")
  list(GET pair 0 program)
  list(GET pair 1 unit)
  install(CODE "
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    execute_process(
      COMMAND ${run_built_program}\"$<TARGET_FILE:${program}>\" -template-unit \"\${CMAKE_INSTALL_PREFIX}/bin/${program}\"
      OUTPUT_FILE \"\${unit_dir}/${unit}@.service\"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"${program} -template-unit failed: \${result}\")
    endif()
    message(STATUS \"Installing: \${unit_dir}/${unit}@.service\")
  ")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vyrmon.sysusers DESTINATION lib/sysusers.d RENAME vyrmon.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyrmon)
set(CPACK_PACKAGE_VENDOR "VYR-Mon")
set(CPACK_PACKAGE_CONTACT "VYR-Mon developers <vyrmon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Boiler controller monitor: serial line service, history and web graphs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # vyrmon_<version>_<arch>.deb
# CPack names the build host's architecture unless told; a cross build's is
# the Debian name of the target's multiarch triplet (aarch64-linux-gnu: arm64).
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET # it warns that the target is not that of the build host's cc
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR deb_arch STREQUAL "")
    message(FATAL_ERROR "No Debian architecture for the target \"${CMAKE_LIBRARY_ARCHITECTURE}\" "
                        "(dpkg-architecture of dpkg-dev)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
if(VYRMON_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VYRMON_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time, not linked: the graph font and the media types table.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, media-types")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "php-cgi | php-cli")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
