# SPDX-License-Identifier: MIT
# Builds for another architecture with Debian's cross compiler for the triple LOWER_TRIPLE (for example
# -DLOWER_TRIPLE=aarch64-linux-gnu) and runs what it builds under qemu-user.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOWER_TRIPLE)
if(NOT LOWER_TRIPLE)
  message(FATAL_ERROR "cross.cmake needs -DLOWER_TRIPLE=<compiler triple>, such as aarch64-linux-gnu")
endif()

string(REGEX MATCH "^[^-]+" processor "${LOWER_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${processor}")
set(CMAKE_C_COMPILER "${LOWER_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${LOWER_TRIPLE}-g++")

# qemu-user names some processors otherwise than the triples do.
set(qemu_names i686=i386 i586=i386 powerpc64le=ppc64le powerpc64=ppc64 powerpc=ppc)
set(qemu_processor "${processor}")
foreach(pair IN LISTS qemu_names)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(processor STREQUAL from)
    set(qemu_processor "${to}")
  endif()
endforeach()
find_program(LOWER_QEMU "qemu-${qemu_processor}" REQUIRED)
# -L finds the target's dynamic loader and libraries where Debian's cross packages put them.
set(CMAKE_CROSSCOMPILING_EMULATOR "${LOWER_QEMU};-L;/usr/${LOWER_TRIPLE}")

set(CMAKE_FIND_ROOT_PATH "/usr/${LOWER_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
