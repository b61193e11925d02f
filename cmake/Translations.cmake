# The framework's message catalogs (po/): each po/<lang>.po named in po/LINGUAS is checked and
# compiled by msgfmt into <build>/locale/<lang>/LC_MESSAGES/deskview.mo, where an executable run
# from the build tree finds it, and `cmake --install` puts it under share/locale/<lang>/LC_MESSAGES.
# The target deskview-pot writes po/deskview.pot anew from the sources (xgettext).

set(DESKVIEW_PO_DIR "${PROJECT_SOURCE_DIR}/po" CACHE INTERNAL "")
set(DESKVIEW_LOCALE_BUILD_DIR "${PROJECT_BINARY_DIR}/locale" CACHE INTERNAL "")

function(deskview_translations)
  include(GNUInstallDirs)
  find_program(DESKVIEW_MSGFMT msgfmt)
  find_program(DESKVIEW_XGETTEXT xgettext)
  if(NOT DESKVIEW_MSGFMT OR NOT DESKVIEW_XGETTEXT)
    message(FATAL_ERROR "The translations need msgfmt and xgettext (Debian package gettext).")
  endif()
  file(STRINGS "${DESKVIEW_PO_DIR}/LINGUAS" languages REGEX "^[^#]")
  set(catalogs)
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
    install(FILES "${mo}" DESTINATION "${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES")
  endforeach()
  add_custom_target(deskview_translations ALL DEPENDS ${catalogs})

  add_custom_target(deskview-pot
    COMMAND "${CMAKE_COMMAND}" "-DXGETTEXT=${DESKVIEW_XGETTEXT}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DOUTPUT=${DESKVIEW_PO_DIR}/deskview.pot" -P "${PROJECT_SOURCE_DIR}/cmake/ExtractMessages.cmake"
    COMMENT "Writing po/deskview.pot from the sources"
    VERBATIM)
endfunction()
