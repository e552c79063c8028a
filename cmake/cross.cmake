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

# qemu-user's name for the processor, from the table of configurations.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/architectures.txt" rows REGEX "^[a-z]")
foreach(row IN LISTS rows)
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 2 triple)
  if(triple STREQUAL LOWER_TRIPLE)
    list(GET fields 3 qemu_processor)
  endif()
endforeach()
if(NOT qemu_processor)
  message(FATAL_ERROR "cross.cmake: ${LOWER_TRIPLE} is in no row of ${CMAKE_CURRENT_LIST_DIR}/architectures.txt")
endif()
find_program(LOWER_QEMU "qemu-${qemu_processor}" REQUIRED)
# -L finds the target's dynamic loader and libraries where Debian's cross packages put them.
set(CMAKE_CROSSCOMPILING_EMULATOR "${LOWER_QEMU};-L;/usr/${LOWER_TRIPLE}")

set(CMAKE_FIND_ROOT_PATH "/usr/${LOWER_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
