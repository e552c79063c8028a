# SPDX-License-Identifier: MIT
# Run by CPack once it has written the .deb: CPack gives the archive's members the modes of the files it made,
# which follow the builder's umask, so the members are packed again with ar's deterministic mode, 0644 for each.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${CPACK_LOWER_AR}" t "${package}" OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  execute_process(COMMAND "${CPACK_LOWER_AR}" x "${package}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_LOWER_AR}" rcD "${package}" ${members}
    WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
