# cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -DTOOLCHAIN=<file> -P SignToolOnly.cmake
#
# A tree configured with SORVANE_SIGN_TOOL_ONLY=ON and no key builds
# sorvane-sign.exe, and holds no program that could be shipped.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -G "Unix Makefiles"
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DSORVANE_SIGN_TOOL_ONLY=ON
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the configure failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target help OUTPUT_VARIABLE targets)
foreach(target sorvane sorvane_demokey sorvane_msi)
  if(targets MATCHES "\\.\\.\\. ${target}\n")
    message(FATAL_ERROR "a tree without a key has the target ${target}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target sorvane_sign -j2
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT EXISTS "${WORK}/bin/sorvane-sign.exe")
  message(FATAL_ERROR "sorvane-sign did not build:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "sorvane-sign built without a key")
