# embed_text(HEADER <out.hpp> NAMESPACE <ns> NAME <identifier> FILE <input>)
# Adds a build step that turns a text file (a page script, a stylesheet) into a header with a
# compile-time constant. Add the header to a target's sources so that the step runs.
set(EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake")

function(embed_text)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE;NAME;FILE" "" ${ARGN})
  add_custom_command(
    OUTPUT "${E_HEADER}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${E_FILE}" "-DOUTPUT=${E_HEADER}" "-DNAMESPACE=${E_NAMESPACE}"
            "-DNAME=${E_NAME}" -P "${EMBED_SCRIPT}"
    DEPENDS "${E_FILE}" "${EMBED_SCRIPT}"
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
endfunction()
