# Builds the Windows installer from a package folder (run with cmake -P):
#
#   cmake -DWIXL=<wixl> -DWXS=<configured .wxs> -DPACKAGE_DIR=<folder> -DICON=<file.ico>
#         -DVERSION=<x.y.z> -DUPGRADE_CODE=<uuid> -DOUTPUT=<file.msi> -P build_msi.cmake
#
# The product code is a name-based UUID of the upgrade code and the version: the same version of
# the same application always has the same product code, so a second build of one version never
# installs beside the first, and every other version is a different product that the upgrade
# table finds and replaces.
foreach(var WIXL WXS PACKAGE_DIR ICON VERSION UPGRADE_CODE OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "build_msi.cmake needs -D${var}=...")
  endif()
endforeach()

# Windows Installer compares major.minor.build, each field within its own limit.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
   OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR
    "The installer's version is '${VERSION}'. It must be major.minor.patch with major and minor at "
    "most 255 and patch at most 65535, the range Windows Installer compares.")
endif()

string(UUID product_code NAMESPACE "${UPGRADE_CODE}" NAME "${VERSION}" TYPE SHA1 UPPER)

# wixl looks files up relative to its working directory and takes no absolute path: it runs in
# the .wxs file's folder and is given the package folder and the icon relative to that.
get_filename_component(wxs_dir "${WXS}" DIRECTORY)
file(RELATIVE_PATH package_rel "${wxs_dir}" "${PACKAGE_DIR}")
file(RELATIVE_PATH icon_rel "${wxs_dir}" "${ICON}")
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${WIXL}" --arch x64 -D "Version=${VERSION}" -D "ProductCode=${product_code}"
          -D "PackageDir=${package_rel}" -D "IconFile=${icon_rel}" -o "${OUTPUT}" "${WXS}"
  WORKING_DIRECTORY "${wxs_dir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "wixl could not build ${OUTPUT} (exit ${rc}):\n${out}${err}")
endif()
# wixl skips what it does not know (an attribute, an element) with a warning and still succeeds:
# an installer without it would behave otherwise than its source says.
if(err MATCHES "WARNING|CRITICAL|unimplemented")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "wixl skipped part of ${WXS} while building ${OUTPUT}:\n${err}")
endif()
