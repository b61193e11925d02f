# The framework's message catalogs (po/): each po/<lang>.po named in po/LINGUAS is checked and
# compiled by msgfmt into <build>/locale/<lang>/LC_MESSAGES/deskview.mo.
#
#   deskview_translations()
#     Linux: gettext reads the compiled catalogs. An executable run from the build tree finds them
#     there, and `cmake --install` puts them under share/locale/<lang>/LC_MESSAGES.
#   deskview_translations(EMBED <header> SOURCES <variable>)
#     Windows: the compiled catalogs are built into the executable. <header> declares the table
#     deskview::embedded::catalogs of {name, bytes}, one row per language of po/LINGUAS; the
#     generated headers, to add to a target's sources so that they are built, go in <variable>.
#
# The target deskview-pot writes <DESKVIEW_PO_DIR>/deskview.pot anew from the sources (xgettext):
# the framework's and those of DESKVIEW_MESSAGE_SOURCE_DIRS. DESKVIEW_MESSAGE_FOLDERS holds them
# all, relative to the top source folder, for ExtractMessages.cmake.

if(NOT DESKVIEW_PO_DIR OR NOT EXISTS "${DESKVIEW_PO_DIR}/LINGUAS")
  message(FATAL_ERROR "deskview's translations need DESKVIEW_PO_DIR, the application's folder of catalogs "
                      "(deskview.pot, LINGUAS and one <lang>.po per language); it is '${DESKVIEW_PO_DIR}'.")
endif()
set(DESKVIEW_LOCALE_BUILD_DIR "${PROJECT_BINARY_DIR}/locale" CACHE INTERNAL "")
set(_folders)
foreach(dir "${CMAKE_CURRENT_LIST_DIR}/../src" ${DESKVIEW_MESSAGE_SOURCE_DIRS})
  get_filename_component(dir "${dir}" ABSOLUTE)
  file(RELATIVE_PATH dir "${CMAKE_SOURCE_DIR}" "${dir}")
  list(APPEND _folders "${dir}")
endforeach()
set(DESKVIEW_MESSAGE_FOLDERS "${_folders}" CACHE INTERNAL "")
set(_extract_messages "${CMAKE_CURRENT_LIST_DIR}/ExtractMessages.cmake")

function(deskview_translations)
  cmake_parse_arguments(T "" "EMBED;SOURCES" "" ${ARGN})
  include(GNUInstallDirs)
  find_program(DESKVIEW_MSGFMT msgfmt)
  find_program(DESKVIEW_XGETTEXT xgettext)
  if(NOT DESKVIEW_MSGFMT OR NOT DESKVIEW_XGETTEXT)
    message(FATAL_ERROR "The translations need msgfmt and xgettext (Debian package gettext).")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DESKVIEW_PO_DIR}/LINGUAS")
  file(STRINGS "${DESKVIEW_PO_DIR}/LINGUAS" languages REGEX "^[^#]")
  set(catalogs)
  set(headers)
  set(includes)
  set(rows)
  foreach(lang IN LISTS languages)
    string(STRIP "${lang}" lang)
    set(mo "${DESKVIEW_LOCALE_BUILD_DIR}/${lang}/LC_MESSAGES/deskview.mo")
    add_custom_command(
      OUTPUT "${mo}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${DESKVIEW_LOCALE_BUILD_DIR}/${lang}/LC_MESSAGES"
      COMMAND "${DESKVIEW_MSGFMT}" --check --output-file "${mo}" "${DESKVIEW_PO_DIR}/${lang}.po"
      DEPENDS "${DESKVIEW_PO_DIR}/${lang}.po"
      COMMENT "Compiling the ${lang} message catalog"
      VERBATIM)
    list(APPEND catalogs "${mo}")
    if(T_EMBED)
      string(MAKE_C_IDENTIFIER "catalog_${lang}" name)
      get_filename_component(dir "${T_EMBED}" DIRECTORY)
      embed_text(HEADER "${dir}/${name}.hpp" NAMESPACE deskview::embedded NAME ${name} FILE "${mo}")
      list(APPEND headers "${dir}/${name}.hpp")
      string(APPEND includes "#include \"${name}.hpp\"\n")
      string(APPEND rows "    Catalog{\"${lang}\", ${name}},\n")
    else()
      install(FILES "${mo}" DESTINATION "${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES")
    endif()
  endforeach()
  add_custom_target(deskview_translations ALL DEPENDS ${catalogs})

  if(T_EMBED)
    list(LENGTH headers count)
    file(CONFIGURE OUTPUT "${T_EMBED}" CONTENT
"// Generated from po/LINGUAS by CMake. Do not edit.
#pragma once
#include <array>
#include <string_view>
${includes}namespace deskview::embedded {
struct Catalog {
  std::string_view name;   // as po/LINGUAS names it: \"zh_CN\"
  std::string_view bytes;  // the compiled catalog
};
inline constexpr std::array<Catalog, ${count}> catalogs{{
${rows}}};
}  // namespace deskview::embedded
")
    set(${T_SOURCES} "${T_EMBED}" ${headers} PARENT_SCOPE)
  endif()

  string(REPLACE ";" "$<SEMICOLON>" folders "${DESKVIEW_MESSAGE_FOLDERS}")
  add_custom_target(deskview-pot
    COMMAND "${CMAKE_COMMAND}" "-DXGETTEXT=${DESKVIEW_XGETTEXT}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            "-DFOLDERS=${folders}" "-DOUTPUT=${DESKVIEW_PO_DIR}/deskview.pot"
            -P "${_extract_messages}"
    COMMENT "Writing po/deskview.pot from the sources"
    VERBATIM)
endfunction()
