# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place and what CPack packs: the program, its manual page, its copyright and
# changelog, all made so that two builds of one commit give the same bytes.

# The newest release in CHANGELOG.md is the one being built.
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" newest REGEX "^## [^ ]+ \\([0-9-]+\\)$" LIMIT_COUNT 1)
string(REGEX REPLACE "^## ([^ ]+) \\(([0-9-]+)\\)$" "\\1;\\2" newest "${newest}")
list(GET newest 0 newest_version)
list(GET newest 1 newest_date)
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${newest_version}, but the project is ${PROJECT_VERSION}")
endif()

# Every file's time stamp and the manual page's date: SOURCE_DATE_EPOCH where it is set, else the last commit's
# time, else (a source tree without git) the newest release's date, so that no build takes the clock's time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LOWER_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE top RESULT_VARIABLE failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # Only this project's own history counts, not that of a repository its sources were unpacked into.
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    if(NOT failed AND top STREQUAL source)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE LOWER_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endif()
  if(NOT LOWER_EPOCH)
    execute_process(COMMAND date -u -d "${newest_date} 00:00:00" +%s
      OUTPUT_VARIABLE LOWER_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
execute_process(COMMAND date -u -d "@${LOWER_EPOCH}" +%F
  OUTPUT_VARIABLE LOWER_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(LOWER_MAINTAINER "lower developers <lower@example.org>" CACHE STRING "Maintainer named in the package")

configure_file(man/lower.1.in lower.1 @ONLY)
configure_file(packaging/copyright copyright @ONLY)
# gzip -n leaves out the name and time that would make two builds differ.
add_custom_command(OUTPUT lower.1.gz
  COMMAND sh -c "gzip -9n <lower.1 >lower.1.gz"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/lower.1" VERBATIM)
# Written to a file first, so that a failing awk fails the build rather than packing an empty changelog.
add_custom_command(OUTPUT changelog.gz
  COMMAND sh -c "awk -v maintainer=\"$1\" -f \"$2\" \"$3\" >changelog && gzip -9nf changelog" sh "${LOWER_MAINTAINER}"
    "${PROJECT_SOURCE_DIR}/packaging/debian-changelog.awk" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  DEPENDS packaging/debian-changelog.awk CHANGELOG.md VERBATIM)
add_custom_target(lower_docs ALL DEPENDS lower.1.gz changelog.gz)

include(GNUInstallDirs)
# The files' modes are set here, not left to the umask; packaging/modes.cmake sets the package's directories'.
set(file_mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS lower RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/lower.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${file_mode})
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DOCDIR} ${file_mode})
# Meant for Debian's checker alone: only the package installs it.
if(lower_is_static)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lower
    ${file_mode} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME lower)
set(CPACK_PACKAGE_CONTACT "${LOWER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "lower writes a fixed text with its ASCII capitals A to Z turned into small
letters, as one line, and exits. It takes no options and reads no input.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(lower_is_static)
  # A static program needs no other package. CPack still says that Depends is not set: it does for any empty value.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The program's own files and the Debian-only ones.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};lower;Unspecified;/;${CMAKE_BINARY_DIR};lower;debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/modes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/deb-members.cmake")
set(CPACK_LOWER_AR "${CMAKE_AR}")
# CPack stamps the package's files with SOURCE_DATE_EPOCH; cpack reads this file when it runs.
file(CONFIGURE OUTPUT CPackProjectConfig.cmake CONTENT
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} \"@LOWER_EPOCH@\")\nendif()\n" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
include(CPack)
