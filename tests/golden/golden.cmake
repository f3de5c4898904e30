# Runs a program that writes a node's transcript into a directory, then
# compares (MODE check) or replaces (MODE update) the golden files.
#   cmake -DPROGRAM=<file> -DARGS=<a|b|c> -DOUT=<dir> -DGOLDEN=<dir>
#         -DFILES=<x|y> -DMODE=check|update -P golden.cmake
foreach(var PROGRAM ARGS OUT GOLDEN FILES MODE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "golden.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" FILES "${FILES}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the run ended with status ${status}: ${errors}")
endif()

set(differing "")
foreach(name IN LISTS FILES)
  if(MODE STREQUAL "update")
    file(COPY_FILE ${OUT}/${name} ${GOLDEN}/${name})
    message(STATUS "updated ${GOLDEN}/${name}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${GOLDEN}/${name}
                    RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      list(APPEND differing ${name})
    endif()
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "differs from ${GOLDEN}: ${differing}\n"
          "(compare with: diff ${OUT}/<file> ${GOLDEN}/<file>; if the change is intended, "
          "rebuild the golden files with: cmake --build --preset host --target update-golden)")
endif()
