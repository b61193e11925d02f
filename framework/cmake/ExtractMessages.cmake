# cmake -DXGETTEXT=<xgettext> -DSOURCE_DIR=<top folder> "-DFOLDERS=<folder>;..." -DOUTPUT=<file.pot>
#       -P ExtractMessages.cmake
# Extracts every marked text of the C++ sources under FOLDERS (the framework's and the
# application's, each relative to SOURCE_DIR) into a catalog template.
# The template names each text's file, not its line, and an existing template whose texts are
# the same is left as it is, creation date included: on an unchanged tree the file stays unchanged.
set(patterns)
foreach(folder IN LISTS FOLDERS)
  list(APPEND patterns "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp")
endforeach()
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" ${patterns})
list(SORT sources)
set(fresh "${OUTPUT}.new")
execute_process(
  COMMAND "${XGETTEXT}" --language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS: --sort-by-file
          --add-location=file --keyword=_ --keyword=N_ --keyword=C_:1c,2 --keyword=NC_:1c,2
          --keyword=g_dngettext:2,3 --package-name=deskview --output=${fresh} ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${fresh}")
  message(FATAL_ERROR "xgettext failed")
endif()

# The template's text without its creation date.
function(_template_body path out)
  file(READ "${path}" text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(EXISTS "${OUTPUT}")
  _template_body("${OUTPUT}" old)
  _template_body("${fresh}" new)
  if(old STREQUAL new)
    file(REMOVE "${fresh}")
    return()
  endif()
endif()
file(RENAME "${fresh}" "${OUTPUT}")
