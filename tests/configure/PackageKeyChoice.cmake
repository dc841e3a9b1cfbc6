# cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P PackageKeyChoice.cmake
#
# A configure with no package key and without SORVANE_UNSIGNED_PACKAGES=ON
# fails with a message that names both ways out (and the tree of sorvane-sign
# alone), and so does one that gives
# both a key and the switch. Both are refused before a compiler is looked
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

expect_refused("no key, no switch"
  "No package key;-DSORVANE_PACKAGE_KEY=;-DSORVANE_UNSIGNED_PACKAGES=ON;-DSORVANE_SIGN_TOOL_ONLY=ON")
expect_refused("an empty key, the switch off"
  "No package key" -DSORVANE_PACKAGE_KEY= -DSORVANE_UNSIGNED_PACKAGES=OFF)
expect_refused("a key and the switch"
  "give one of the two"
  -DSORVANE_PACKAGE_KEY=${SOURCE}/demo/keys/demo-public.key -DSORVANE_UNSIGNED_PACKAGES=ON)
