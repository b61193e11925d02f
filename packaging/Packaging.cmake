# How the executable is packaged. Included by src/CMakeLists.txt.
#   Windows: quillon_windows_executable(<target>) gives it its resources (icon group, manifest,
#            version block) and its header settings, moves its debug information to a file
#            beside it (<name>.debug), and with the engine binding makes the
#            package: a folder <build>/package/<product> with the executable, the engine's loader
#            and the loader's licence notice, a zip of that folder beside it, and the installer
#            (windows/Msi.cmake) that installs the same files for one user.
#            quillon_windows_resources(<target>) only the resources, for helper programs that must
#            carry the same ones.
#   Linux:   quillon_linux_install(<target>) makes `cmake --install` put the binary, its .desktop
#            file, the hicolor icons and the AppStream metainfo under the prefix.

# Kept for the functions, which may be called from other directories and projects (the Wine
# tests' helper programs carry the same resources).
set(QUILLON_ICONS_DIR "${PROJECT_SOURCE_DIR}/icons" CACHE INTERNAL "")
set(QUILLON_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")
set(QUILLON_PRODUCT_NAME "${PROJECT_NAME}" CACHE INTERNAL "")
set(QUILLON_VERSION_TEXT "${PROJECT_VERSION}" CACHE INTERNAL "")
# The sizes of the icon images, shared by the icon group and the hicolor theme.
set(QUILLON_ICON_SIZES 16 24 32 48 64 256 CACHE INTERNAL "")

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/windows/Msi.cmake")
endif()

set(QUILLON_RELEASE_DATE "2026-12-15" CACHE STRING "Release date of this version, for the AppStream metainfo")

# The maker's name lands in a quoted string of the resource script and in XML.
if(NOT QUILLON_COMPANY_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 .,&()+_-]*$")
  message(FATAL_ERROR
    "QUILLON_COMPANY_NAME is '${QUILLON_COMPANY_NAME}'. It must be a short name made of letters, digits, "
    "spaces and . , & ( ) + _ - (for example Quillon).")
endif()

function(quillon_windows_resources target)
  string(REPLACE "." ";" parts "${QUILLON_VERSION_TEXT}")
  list(GET parts 0 QUILLON_VERSION_MAJOR)
  list(GET parts 1 QUILLON_VERSION_MINOR)
  list(GET parts 2 QUILLON_VERSION_PATCH)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/generated/quillon.rc")
  configure_file("${QUILLON_ICONS_DIR}/quillon.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS
               "${QUILLON_ICONS_DIR}/icon.ico" "${QUILLON_ICONS_DIR}/quillon.manifest")
endfunction()

function(quillon_windows_executable target)
  quillon_windows_resources(${target})
  # A GUI program (subsystem 2, version 6.0) with a relocatable 64-bit image, NX and terminal-
  # server aware, and 1 MiB of stack for the main thread. binutils' defaults differ in places.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE
    -Wl,--subsystem,windows:6.0
    -Wl,--dynamicbase
    -Wl,--high-entropy-va
    -Wl,--nxcompat
    -Wl,--tsaware
    -Wl,--stack,1048576)
  quillon_windows_split_debug_info(${target})
  if(QUILLON_WEBVIEW2)
    quillon_windows_package(${target})
  endif()
endfunction()

# The executable that ships carries no debug information: it moves to <name>.debug beside it in
# the build tree, which the executable names in its .gnu_debuglink section (with the file's
# checksum), so that a debugger given a crash of the shipped executable finds it there.
function(quillon_windows_split_debug_info target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy of the mingw-w64 binutils is needed to split the debug information off "
                        "the executable (Debian's binutils-mingw-w64-x86-64).")
  endif()
  quillon_executable_name(${target} name)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # objcopy writes the link with the name as given, so it runs in the executable's folder.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${name}${CMAKE_EXECUTABLE_SUFFIX}" "${name}.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${name}.debug" "${name}${CMAKE_EXECUTABLE_SUFFIX}"
    WORKING_DIRECTORY "${dir}"
    BYPRODUCTS "${dir}/${name}.debug"
    COMMENT "Moving the debug information of ${name} to ${name}.debug"
    VERBATIM)
endfunction()

# What a user with the engine's runtime installed unpacks and runs.
function(quillon_windows_package target)
  set(out "${PROJECT_BINARY_DIR}/package")
  set(folder "${out}/${QUILLON_PRODUCT_NAME}")
  set(zip "${out}/${QUILLON_PRODUCT_NAME}-${QUILLON_VERSION_TEXT}-windows-x64.zip")
  set(msi "${out}/${QUILLON_PRODUCT_NAME}-${QUILLON_VERSION_TEXT}-windows-x64.msi")
  set(copy_notices)
  set(notice_names)
  foreach(notice IN LISTS QUILLON_WEBVIEW2_NOTICES)
    get_filename_component(name "${notice}" NAME_WE)
    list(APPEND notice_names "${name}")
    list(APPEND copy_notices COMMAND ${CMAKE_COMMAND} -E copy "${notice}" "${folder}/WebView2Loader-${name}.txt")
  endforeach()
  add_custom_command(
    OUTPUT "${zip}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}" "${zip}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${QUILLON_WEBVIEW2_LOADER}" "${folder}"
    ${copy_notices}
    COMMAND ${CMAKE_COMMAND} -E chdir "${out}" ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip "${QUILLON_PRODUCT_NAME}"
    DEPENDS ${target} "${QUILLON_WEBVIEW2_LOADER}" ${QUILLON_WEBVIEW2_NOTICES}
    COMMENT "Packaging ${zip}"
    VERBATIM)
  add_custom_target(${target}_package ALL DEPENDS "${zip}")
  quillon_windows_msi(${target} "${folder}" "${zip}" "${msi}" ${notice_names})
endfunction()

# The AppStream metainfo at <file>, for the program <executable>. The maker's name may hold "&",
# which XML text must carry as "&amp;". Needs no target, so a script can call it too.
function(quillon_linux_metainfo file executable)
  string(REGEX REPLACE "\\.desktop$" "" QUILLON_APP_ID "${QUILLON_IDENTIFIER}")
  set(QUILLON_EXECUTABLE_NAME "${executable}")
  string(REPLACE "&" "&amp;" QUILLON_XML_COMPANY_NAME "${QUILLON_COMPANY_NAME}")
  configure_file("${QUILLON_PACKAGING_DIR}/linux/quillon.metainfo.xml.in" "${file}" @ONLY)
endfunction()

# The file name of <target>'s executable, without a suffix, in <var>.
function(quillon_executable_name target var)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

function(quillon_linux_install target)
  include(GNUInstallDirs)
  # The desktop entry is named after the application identifier, which already ends in
  # ".desktop", and the metainfo's component id is the same name (the form AppStream used for
  # desktop applications first); the icon is named without the suffix.
  string(REGEX REPLACE "\\.desktop$" "" QUILLON_APP_ID "${QUILLON_IDENTIFIER}")
  quillon_executable_name(${target} QUILLON_EXECUTABLE_NAME)
  set(QUILLON_WM_CLASS "${QUILLON_PRODUCT_NAME}")
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/generated/packaging")
  configure_file("${QUILLON_PACKAGING_DIR}/linux/quillon.desktop.in" "${gen}/${QUILLON_IDENTIFIER}" @ONLY)
  quillon_linux_metainfo("${gen}/${QUILLON_IDENTIFIER}.metainfo.xml" "${QUILLON_EXECUTABLE_NAME}")

  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${gen}/${QUILLON_IDENTIFIER}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${gen}/${QUILLON_IDENTIFIER}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  foreach(size IN LISTS QUILLON_ICON_SIZES)
    install(FILES "${QUILLON_ICONS_DIR}/${size}x${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME "${QUILLON_APP_ID}.png")
  endforeach()
endfunction()
