# The Windows installer. Included by packaging/Packaging.cmake.
#   quillon_windows_msi(<target> <package folder> <stamp> <msi> <notice names>...) builds <msi>
#   with wixl from the package folder, after the step that writes <stamp> has filled it. The
#   installer holds exactly the folder's files: the executable and the engine loader with its
#   notices (WebView2Loader-<name>.txt for each notice name). Needs wixl and msibuild (msitools).
#
#   -DQUILLON_MSI=OFF    build the zip only (no wixl needed)

option(QUILLON_MSI "Build the Windows installer (.msi) beside the zip; needs wixl" ON)

# The upgrade code names the application across all its versions; Windows finds the installed
# version by it. It is derived from the application identifier in a namespace of this project's
# own, so every build of one identifier agrees on it. Never change the namespace: installed
# copies would no longer be upgraded but installed beside.
set(QUILLON_MSI_UPGRADE_NAMESPACE "46c1d06a-e61b-4942-9ec0-2b20973ecb18")
string(UUID QUILLON_MSI_UPGRADE_CODE NAMESPACE "${QUILLON_MSI_UPGRADE_NAMESPACE}" NAME "${QUILLON_IDENTIFIER}"
       TYPE SHA1 UPPER)
set(QUILLON_MSI_UPGRADE_CODE "${QUILLON_MSI_UPGRADE_CODE}" CACHE INTERNAL "")
set(QUILLON_MSI_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/build_msi.cmake" CACHE INTERNAL "")

function(quillon_windows_msi target folder stamp msi)
  if(NOT QUILLON_MSI)
    return()
  endif()
  find_program(QUILLON_WIXL wixl)
  if(NOT QUILLON_WIXL)
    message(FATAL_ERROR
      "The Windows installer is built with wixl, which is not on PATH. Install Debian's wixl package "
      "(apt install wixl), or pass -DQUILLON_MSI=OFF to build the zip without the installer.")
  endif()

  quillon_executable_name(${target} exe_name)
  set(QUILLON_MSI_EXECUTABLE "${exe_name}${CMAKE_EXECUTABLE_SUFFIX}")
  # The loader and its notices, one component: the loader is its key path.
  set(files "WebView2Loader.dll")
  foreach(name IN LISTS ARGN)
    list(APPEND files "WebView2Loader-${name}.txt")
  endforeach()
  set(QUILLON_MSI_LOADER_FILES "")
  set(n 0)
  foreach(file IN LISTS files)
    string(APPEND QUILLON_MSI_LOADER_FILES
           "              <File Id=\"Loader${n}\" Source=\"$(var.PackageDir)/${file}\" />\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(REGEX REPLACE "\n$" "" QUILLON_MSI_LOADER_FILES "${QUILLON_MSI_LOADER_FILES}")
  # The maker's name may hold an ampersand, which XML spells as an entity.
  string(REPLACE "&" "&amp;" QUILLON_MSI_MANUFACTURER "${QUILLON_COMPANY_NAME}")
  # The components' key paths: values under the user's key of the maker and the product.
  set(QUILLON_MSI_REGISTRY_KEY "Software\\${QUILLON_MSI_MANUFACTURER}\\${QUILLON_PRODUCT_NAME}")
  # The about link of Apps & features: the site, when it is a public one.
  set(QUILLON_MSI_ABOUT_LINK "")
  if(QUILLON_SITE_URL MATCHES "^https://")
    set(QUILLON_MSI_ABOUT_LINK "    <Property Id=\"ARPURLINFOABOUT\" Value=\"${QUILLON_SITE_URL}/\" />")
  endif()
  # The files whose versions the build step writes into the File table.
  set(versioned "Executable=${QUILLON_MSI_EXECUTABLE}|Loader0=WebView2Loader.dll")
  find_program(QUILLON_MSIBUILD msibuild)
  if(NOT QUILLON_MSIBUILD)
    message(FATAL_ERROR
      "The Windows installer's file versions are written with msibuild, which is not on PATH. Install "
      "Debian's msitools package (apt install msitools), or pass -DQUILLON_MSI=OFF.")
  endif()

  set(wxs "${CMAKE_CURRENT_BINARY_DIR}/generated/packaging/quillon.wxs")
  configure_file("${QUILLON_PACKAGING_DIR}/windows/quillon.wxs.in" "${wxs}" @ONLY)
  add_custom_command(
    OUTPUT "${msi}"
    COMMAND ${CMAKE_COMMAND} "-DWIXL=${QUILLON_WIXL}" "-DMSIBUILD=${QUILLON_MSIBUILD}" "-DVERSIONED=${versioned}"
            "-DWXS=${wxs}" "-DPACKAGE_DIR=${folder}"
            "-DICON=${QUILLON_ICONS_DIR}/icon.ico"
            "-DVERSION=${QUILLON_VERSION_TEXT}" "-DUPGRADE_CODE=${QUILLON_MSI_UPGRADE_CODE}" "-DOUTPUT=${msi}"
            -P "${QUILLON_MSI_SCRIPT}"
    DEPENDS "${stamp}" "${wxs}" "${QUILLON_MSI_SCRIPT}" "${QUILLON_ICONS_DIR}/icon.ico"
    COMMENT "Building the installer ${msi}"
    VERBATIM)
  add_custom_target(${target}_msi ALL DEPENDS "${msi}")
endfunction()
