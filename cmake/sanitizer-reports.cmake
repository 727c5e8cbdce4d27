# The sanitizer build's reports folder, before and after its tests run:
#   cmake -DDIR=<folder> -DSTEP=clear|check -P sanitizer-reports.cmake
# clear empties it; check prints every report written there and fails if
# there is one.
if(STEP STREQUAL "clear")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  return()
endif()
file(GLOB reports "${DIR}/*")
if(NOT reports)
  return()
endif()
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  message("${report}:\n${text}")
endforeach()
list(LENGTH reports count)
message(FATAL_ERROR "${count} sanitizer report(s) in ${DIR}")
