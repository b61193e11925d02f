# Writes a C++ header listing the shared libraries the GTK backend module loads, by the names
# the dynamic linker looks them up under, in the reverse of the order in which it loads them, so
# that the deepest come first and most come after the libraries they need. The executable loads
# them in that order before the module (src/gtk/backend_loader.cpp says why).
# Run with: cmake -DMODULE=<deskview-gtk.so> -DOUTPUT=<header> -P BackendLibraries.cmake
find_program(LDD ldd)
set(names "")
if(LDD)
  execute_process(COMMAND "${LDD}" "${MODULE}" OUTPUT_VARIABLE listing RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
else()
  set(status "no ldd")
endif()
if(status EQUAL 0)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "\tlibfoo.so.1 => /lib/x86_64-linux-gnu/libfoo.so.1 (0x...)"; the vDSO and the dynamic
    # linker itself have no "=>", a library that is not found has no path.
    if(line MATCHES "^[ \t]*([^ \t/]+) => (/[^ ]+) ")
      list(PREPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  message(WARNING "cannot list the libraries of ${MODULE} (${status}${errors}): the executable will load them "
                  "together with the module, which takes longer")
endif()

set(entries "")
foreach(name IN LISTS names)
  string(APPEND entries "    \"${name}\",\n")
endforeach()
list(LENGTH names count)
file(WRITE "${OUTPUT}.tmp"
"// Generated from the libraries of ${MODULE} at build time. Do not edit.
#pragma once
#include <array>
namespace deskview::gtk {
// The deepest first.
inline constexpr std::array<const char*, ${count}> kBackendLibraries{
${entries}};
}  // namespace deskview::gtk
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
