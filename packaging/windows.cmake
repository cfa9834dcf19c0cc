# The Windows zip, made with CPack (ZIP) from the windows preset's build:
#   bin/      tarnwell-linkrate.dll and linkrate.exe, each with libcurl linked
#             in: a host needs the DLL alone
#   lib/      the import library, the CMake package and the pkg-config file
#   include/  the header
#   README.txt  what is in it and what a host needs at run time (the DLL)
#   licences  LICENSE.txt (this library's) and COPYING-curl.txt
# The compiler's run-time is linked into each binary, so no DLL of it ships.
# scripts/check-windows-zip.sh makes it and builds a host against it.

# libcurl's licence, beside the static library that scripts/setup.sh windows
# built.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT lib)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt DESTINATION . RENAME README.txt
  COMPONENT lib)
if(EXISTS ${LINKRATE_WINDOWS_DEPS}/prefix/COPYING-curl)
  install(FILES ${LINKRATE_WINDOWS_DEPS}/prefix/COPYING-curl DESTINATION .
    RENAME COPYING-curl.txt COMPONENT lib)
else()
  message(WARNING "libcurl's licence is missing from ${LINKRATE_WINDOWS_DEPS}/prefix: "
    "run scripts/setup.sh windows")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tarnwell-linkrate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tarnwell-linkrate-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# One zip with every component in it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
