# The public key compiled into a program: a generated header PackageKey.h (and
# PackageKeyFlags.h, plain macros a resource script can include) in a folder
# that an INTERFACE library exports.
#
#   sorvane_package_key_library(<library> <public key file or empty> [ANNOUNCE])
#
# An empty file name gives a header that says "no key": such a program checks
# no signatures (the top CMakeLists.txt allows that only with
# SORVANE_UNSIGNED_PACKAGES=ON). ANNOUNCE reports at configure time which key the build uses.

set(SORVANE_DEMO_PACKAGE_KEY ${CMAKE_SOURCE_DIR}/demo/keys/demo-public.key)
set(SORVANE_PACKAGE_KEY_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# The 128 hex digits of a public key file (format in PackageSignature.h), in
# lower case; a configure error when the file is no public key file.
function(sorvane_read_public_key file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Package key file not found: ${file}")
  endif()
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX MATCH "^sorvane-package-public-key-v1 ecdsa-p256\n([0-9A-Fa-f]+)\n?$" found "${text}")
  string(LENGTH "${CMAKE_MATCH_1}" digits)
  if(NOT found OR NOT digits EQUAL 128)
    message(FATAL_ERROR "Not a sorvane public key file: ${file}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(sorvane_package_key_library library keyfile)
  cmake_parse_arguments(KEY "ANNOUNCE" "" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${library})
  if(keyfile)
    get_filename_component(keyfile "${keyfile}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    sorvane_read_public_key("${keyfile}" hex)
    sorvane_read_public_key("${SORVANE_DEMO_PACKAGE_KEY}" demo_hex)
    # A changed key file is a changed program: configure again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${keyfile}")
    set(KEY_PRESENT 1)
    if(hex STREQUAL demo_hex)
      set(KEY_IS_DEMO 1)
    else()
      set(KEY_IS_DEMO 0)
    endif()
    # The key's fingerprint, for the log and the version resource: the
    # SHA-256 of its 128 hex digits in lower case, which the vendor computes
    # from the key file too (docs/vendor.md).
    string(SHA256 KEY_FINGERPRINT "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," KEY_BYTES "${hex}")
    string(REGEX REPLACE ",$" "" KEY_BYTES "${KEY_BYTES}")
  else()
    set(KEY_PRESENT 0)
    set(KEY_IS_DEMO 0)
    set(KEY_BYTES "0")
    set(KEY_FINGERPRINT "nessuna")
  endif()
  string(REPLACE "\\" "\\\\" KEY_FILE_TEXT "${keyfile}")
  string(REPLACE "\"" "\\\"" KEY_FILE_TEXT "${KEY_FILE_TEXT}")
  configure_file(${SORVANE_PACKAGE_KEY_TEMPLATES}/PackageKeyFlags.h.in ${dir}/PackageKeyFlags.h @ONLY)
  configure_file(${SORVANE_PACKAGE_KEY_TEMPLATES}/PackageKey.h.in ${dir}/PackageKey.h @ONLY)
  add_library(${library} INTERFACE)
  target_include_directories(${library} INTERFACE ${dir})

  if(KEY_ANNOUNCE)
    if(KEY_IS_DEMO)
      message(WARNING "sorvane is built with the DEMO package key (${keyfile}): "
                      "anyone can sign packages it accepts. Never ship this build.")
    elseif(KEY_PRESENT)
      message(STATUS "sorvane checks package signatures with the key ${keyfile}")
    else()
      message(STATUS "sorvane is built without a package key (SORVANE_UNSIGNED_PACKAGES=ON): "
                     "package signatures are not checked")
    endif()
  endif()
endfunction()
