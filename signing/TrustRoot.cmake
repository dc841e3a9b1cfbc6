# The first root compiled into a program (Roots.h): a generated header
# TrustRoot.h (and TrustRootFlags.h, plain macros a resource script can
# include) in a folder that an INTERFACE library exports.
#
#   sorvane_root_library(<library> <signed root file or empty> [ANNOUNCE])
#
# An empty file name gives a header that says "no root": such a program reads
# no index and installs whatever the server holds (the top CMakeLists.txt
# allows that only with SORVANE_UNSIGNED_PACKAGES=ON). ANNOUNCE reports at
# configure time which root the build uses.

set(SORVANE_DEMO_ROOT ${CMAKE_SOURCE_DIR}/demo/keys/demo-root-1.txt)
set(SORVANE_ROOT_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# The file's bytes as C initialisers ("0x73,0x6f,..."), its length and its
# SHA-256; a configure error for a file that is no root of the first version
# as sorvane-sign writes it (its signatures are checked by the build's tests
# and by the program when it starts).
function(sorvane_read_root file bytes_out size_out sha_out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Root file not found: ${file}")
  endif()
  file(SIZE "${file}" size)
  file(READ "${file}" head LIMIT 64)
  # CMake's text reading drops carriage returns: the first line's CRLF is
  # looked at in hex.
  string(REPLACE "\r\n" "\n" lines "${head}")
  file(READ "${file}" first HEX LIMIT 16)
  if(size GREATER 16384 OR NOT first STREQUAL "736f7276616e6520726f6f7420310d0a" OR
     NOT lines MATCHES "^sorvane root 1\nproduct [A-Za-z0-9]+\nversion 1\n")
    message(FATAL_ERROR "Not a sorvane first root file (sorvane-sign root-new, version 1): ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE ",$" "" hex "${hex}")
  file(SHA256 "${file}" sha)
  set(${bytes_out} "${hex}" PARENT_SCOPE)
  set(${size_out} "${size}" PARENT_SCOPE)
  set(${sha_out} "${sha}" PARENT_SCOPE)
endfunction()

function(sorvane_root_library library rootfile)
  cmake_parse_arguments(ROOT "ANNOUNCE" "" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${library})
  if(rootfile)
    get_filename_component(rootfile "${rootfile}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    sorvane_read_root("${rootfile}" ROOT_BYTES ROOT_SIZE ROOT_FINGERPRINT)
    sorvane_read_root("${SORVANE_DEMO_ROOT}" demo_bytes demo_size demo_sha)
    # A changed root file is a changed program: configure again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rootfile}")
    set(ROOT_PRESENT 1)
    if(ROOT_FINGERPRINT STREQUAL demo_sha)
      set(ROOT_IS_DEMO 1)
    else()
      set(ROOT_IS_DEMO 0)
    endif()
  else()
    set(ROOT_PRESENT 0)
    set(ROOT_IS_DEMO 0)
    set(ROOT_BYTES "0")
    set(ROOT_SIZE 0)
    set(ROOT_FINGERPRINT "nessuna")
  endif()
  string(REPLACE "\\" "\\\\" ROOT_FILE_TEXT "${rootfile}")
  string(REPLACE "\"" "\\\"" ROOT_FILE_TEXT "${ROOT_FILE_TEXT}")
  configure_file(${SORVANE_ROOT_TEMPLATES}/TrustRootFlags.h.in ${dir}/TrustRootFlags.h @ONLY)
  configure_file(${SORVANE_ROOT_TEMPLATES}/TrustRoot.h.in ${dir}/TrustRoot.h @ONLY)
  add_library(${library} INTERFACE)
  target_include_directories(${library} INTERFACE ${dir})

  if(ROOT_ANNOUNCE)
    if(ROOT_IS_DEMO)
      message(WARNING "sorvane is built with the DEMO root (${rootfile}): "
                      "anyone can sign indexes it accepts. Never ship this build.")
    elseif(ROOT_PRESENT)
      message(STATUS "sorvane trusts the index through the root ${rootfile}")
    else()
      message(STATUS "sorvane is built without a root (SORVANE_UNSIGNED_PACKAGES=ON): "
                     "it reads no index and checks no package")
    endif()
  endif()
endfunction()
