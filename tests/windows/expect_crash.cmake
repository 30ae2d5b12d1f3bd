# Runs the Windows test program with --crash and passes only if the crash is
# reported as a failure: the guard's exit status and its message.
#   cmake -DEMULATOR=<a|b|...> -DPROGRAM=<exe> -DEXIT_CODE=<n> -P expect_crash.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" --crash
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("exit status ${rc}\n${out}${err}")
if(NOT rc STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "a crashed test program exited with ${rc}, expected ${EXIT_CODE}")
endif()
if(NOT err MATCHES "unhandled exception 0xc0000005")
  message(FATAL_ERROR "the crash guard did not report the access violation")
endif()
