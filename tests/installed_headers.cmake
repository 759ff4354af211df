# Fails unless INCLUDE_DIR holds exactly the headers named in EXPECTED (file names).
file(GLOB_RECURSE found RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/*)
list(SORT found)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed headers: ${found}\nexpected: ${expected}")
endif()
message(STATUS "installed headers: ${found}")
