# Builds the Windows installer from a package folder (run with cmake -P):
#
#   cmake -DWIXL=<wixl> -DMSIBUILD=<msibuild> -DWXS=<configured .wxs> -DPACKAGE_DIR=<folder>
#         -DICON=<file.ico> -DVERSION=<x.y.z> -DUPGRADE_CODE=<uuid> -DOUTPUT=<file.msi>
#         -DVERSIONED=<file id>=<file name>|... -P build_msi.cmake
#
# VERSIONED names the installer's versioned files (by their File table id) and their names in the
# package folder; the version each carries in its version resource goes into the File table, so
# that Windows Installer compares versions, not dates, when it replaces them.
#
# The product code is a name-based UUID of the upgrade code and the version: the same version of
# the same application always has the same product code, so a second build of one version never
# installs beside the first, and every other version is a different product that the upgrade
# table finds and replaces.
foreach(var WIXL MSIBUILD WXS PACKAGE_DIR ICON VERSION UPGRADE_CODE OUTPUT VERSIONED)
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

# The file version of a Windows executable or library: the fixed part of its version resource
# (VS_FIXEDFILEINFO, found by its signature 0xFEEF04BD), as major.minor.build.revision.
function(file_version file var)
  file(READ "${file}" hex HEX)
  # The structure is aligned to four bytes in the resource: a match inside other bytes, at an
  # offset that is no multiple of four, is passed over.
  set(start 0)
  set(found -1)
  while(found LESS 0)
    string(SUBSTRING "${hex}" ${start} -1 rest)
    string(FIND "${rest}" "bd04effe" at)
    if(at LESS 0)
      message(FATAL_ERROR "${file} has no version resource: the installer cannot give it a version.")
    endif()
    math(EXPR at "${start} + ${at}")
    math(EXPR misaligned "${at} % 8")
    if(misaligned EQUAL 0)
      set(found ${at})
    else()
      math(EXPR start "${at} + 1")
    endif()
  endwhile()
  # After the signature and the structure version: the file version's high and low double words,
  # each little-endian, each two 16-bit parts, high part first.
  set(parts "")
  foreach(word_at 16 24)
    math(EXPR low_at "${found} + ${word_at}")
    math(EXPR high_at "${found} + ${word_at} + 4")
    foreach(part_at ${high_at} ${low_at})
      string(SUBSTRING "${hex}" ${part_at} 4 part)
      string(SUBSTRING "${part}" 2 2 high_byte)
      string(SUBSTRING "${part}" 0 2 low_byte)
      math(EXPR number "0x${high_byte}${low_byte}")
      list(APPEND parts ${number})
    endforeach()
  endforeach()
  list(JOIN parts "." text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" versioned "${VERSIONED}")
set(queries "")
foreach(entry IN LISTS versioned)
  if(NOT entry MATCHES "^([A-Za-z0-9_.]+)=(.+)$")
    message(FATAL_ERROR "build_msi.cmake: '${entry}' in VERSIONED is not <file id>=<file name>")
  endif()
  set(id "${CMAKE_MATCH_1}")
  file_version("${PACKAGE_DIR}/${CMAKE_MATCH_2}" version_text)
  list(APPEND queries -q "UPDATE `File` SET `Version` = '${version_text}' WHERE `File` = '${id}'")
endforeach()
execute_process(COMMAND "${MSIBUILD}" "${OUTPUT}" ${queries} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "msibuild could not write the file versions into ${OUTPUT} (exit ${rc}):\n${err}")
endif()
