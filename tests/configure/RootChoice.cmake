# cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P RootChoice.cmake
#
# A configure with no root and without SORVANE_UNSIGNED_PACKAGES=ON
# fails with a message that names both ways out (and the tree of sorvane-sign
# alone), and so does one that gives
# both a root and the switch. Both are refused before a compiler is looked
# for, so each takes a moment.

function(expect_refused what expected)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${WORK}")
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  if(code EQUAL 0)
    message(FATAL_ERROR "${what}: configured\n${out}${err}")
  endif()
  foreach(text IN LISTS expected)
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what}: the message lacks \"${text}\":\n${err}")
    endif()
  endforeach()
  message(STATUS "${what}: refused")
endfunction()

expect_refused("no root, no switch"
  "No root;-DSORVANE_ROOT=;-DSORVANE_UNSIGNED_PACKAGES=ON;-DSORVANE_SIGN_TOOL_ONLY=ON")
expect_refused("an empty root, the switch off"
  "No root" -DSORVANE_ROOT= -DSORVANE_UNSIGNED_PACKAGES=OFF)
expect_refused("a root and the switch"
  "give one of the two"
  -DSORVANE_ROOT=${SOURCE}/demo/keys/demo-root-1.txt -DSORVANE_UNSIGNED_PACKAGES=ON)
