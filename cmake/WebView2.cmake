# The Windows web-view engine's SDK package: fetched at configure time with the .NET SDK's
# `dotnet restore` (so the machine's configured NuGet sources apply), checked against the SHA-512
# committed below, and used from the build tree. No file of the package is kept in the
# repository.
#
#   -DQUILLON_WEBVIEW2=OFF          build without the engine binding (the executable then only
#                                   knows that it cannot show a view)
#   -DQUILLON_WEBVIEW2_DIR=<dir>    use an unpacked copy of the package instead of fetching it
#
# Defines, when the binding is on:
#   webview2_sdk                    interface target: the SDK's include folder and the shim
#                                   folder that gives mingw-w64 the header names the SDK uses
#   QUILLON_WEBVIEW2_LOADER         the package's x64 loader DLL, shipped beside the executable
#   QUILLON_WEBVIEW2_NOTICES        the package's licence and notice files, shipped with it
#   QUILLON_WEBVIEW2_HEADER         the SDK's main header

set(QUILLON_WEBVIEW2_VERSION "1.0.3719.77")
# The runtime version this SDK was made for (its environment options report it to the loader).
set(QUILLON_WEBVIEW2_TARGET_VERSION "144.0.3719.77")
# SHA-512 of microsoft.web.webview2.1.0.3719.77.nupkg, as restored.
set(QUILLON_WEBVIEW2_SHA512
    "0a9abb1068228e208dd258354654d9b99711933ca8fd4494f5c1093123e1e851b83cb8e64c4a49e4d2ae26a434e8e36755501109c4cb7f7d488e3845254ac0a7")

option(QUILLON_WEBVIEW2 "Build the Windows executable with its web-view engine binding" ON)
set(QUILLON_WEBVIEW2_DIR "" CACHE PATH "An unpacked copy of the engine's SDK package (skips the restore)")

function(_quillon_webview2_restore out_dir)
  set(pkg_root "${CMAKE_BINARY_DIR}/nuget")
  set(pkg_dir "${pkg_root}/microsoft.web.webview2/${QUILLON_WEBVIEW2_VERSION}")
  set(nupkg "${pkg_dir}/microsoft.web.webview2.${QUILLON_WEBVIEW2_VERSION}.nupkg")
  if(NOT EXISTS "${nupkg}")
    find_program(QUILLON_DOTNET dotnet)
    if(NOT QUILLON_DOTNET)
      message(FATAL_ERROR
        "The Windows build needs the web-view engine's SDK package Microsoft.Web.WebView2 "
        "${QUILLON_WEBVIEW2_VERSION}, which is fetched with the .NET SDK, and `dotnet` is not on PATH. "
        "Install the .NET SDK, or pass -DQUILLON_WEBVIEW2_DIR=<unpacked package> to use a copy you have, "
        "or -DQUILLON_WEBVIEW2=OFF to build an executable without the engine binding.")
    endif()
    set(project_dir "${CMAKE_BINARY_DIR}/nuget-fetch")
    file(MAKE_DIRECTORY "${project_dir}")
    file(WRITE "${project_dir}/fetch.csproj"
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${QUILLON_WEBVIEW2_VERSION}]\" /></ItemGroup>
</Project>
")
    message(STATUS "Fetching Microsoft.Web.WebView2 ${QUILLON_WEBVIEW2_VERSION} with dotnet restore")
    execute_process(
      COMMAND "${QUILLON_DOTNET}" restore "${project_dir}/fetch.csproj" --packages "${pkg_root}" --nologo
      WORKING_DIRECTORY "${project_dir}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${nupkg}")
      message(FATAL_ERROR
        "Could not fetch Microsoft.Web.WebView2 ${QUILLON_WEBVIEW2_VERSION} with `dotnet restore` "
        "(exit ${rc}):\n${out}${err}\n"
        "Check the machine's NuGet sources, or pass -DQUILLON_WEBVIEW2_DIR=<unpacked package> or "
        "-DQUILLON_WEBVIEW2=OFF.")
    endif()
  endif()
  file(SHA512 "${nupkg}" actual)
  if(NOT actual STREQUAL QUILLON_WEBVIEW2_SHA512)
    message(FATAL_ERROR
      "The package ${nupkg} does not have the SHA-512 this repository expects:\n"
      "  expected ${QUILLON_WEBVIEW2_SHA512}\n  got      ${actual}\n"
      "Delete ${pkg_root} to fetch it again; a different file is not used.")
  endif()
  set(${out_dir} "${pkg_dir}" PARENT_SCOPE)
endfunction()

if(WIN32 AND QUILLON_WEBVIEW2)
  if(QUILLON_WEBVIEW2_DIR)
    set(_wv2 "${QUILLON_WEBVIEW2_DIR}")
    # A copy that still holds its package file is checked like a fetched one.
    set(_wv2_nupkg "${_wv2}/microsoft.web.webview2.${QUILLON_WEBVIEW2_VERSION}.nupkg")
    if(EXISTS "${_wv2_nupkg}")
      file(SHA512 "${_wv2_nupkg}" _wv2_actual)
      if(NOT _wv2_actual STREQUAL QUILLON_WEBVIEW2_SHA512)
        message(FATAL_ERROR "${_wv2_nupkg} does not have the SHA-512 this repository expects for version "
                            "${QUILLON_WEBVIEW2_VERSION}.")
      endif()
    else()
      message(STATUS "Using the unpacked engine SDK in ${_wv2} as given (it holds no package file to check)")
    endif()
  else()
    _quillon_webview2_restore(_wv2)
  endif()

  # Cached: the projects that add this one as a subdirectory (the Wine tests' programs) use them.
  set(QUILLON_WEBVIEW2_HEADER "${_wv2}/build/native/include/WebView2.h" CACHE INTERNAL "")
  set(QUILLON_WEBVIEW2_LOADER "${_wv2}/build/native/x64/WebView2Loader.dll" CACHE INTERNAL "")
  set(_notices "${_wv2}/LICENSE.txt")
  if(EXISTS "${_wv2}/NOTICE.txt")
    list(APPEND _notices "${_wv2}/NOTICE.txt")
  endif()
  set(QUILLON_WEBVIEW2_NOTICES "${_notices}" CACHE INTERNAL "")
  foreach(f "${QUILLON_WEBVIEW2_HEADER}" "${QUILLON_WEBVIEW2_LOADER}" "${_wv2}/LICENSE.txt")
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "The engine SDK in ${_wv2} lacks ${f}.")
    endif()
  endforeach()

  # The SDK includes "EventToken.h"; mingw-w64 names that header eventtoken.h.
  set(_shim "${CMAKE_BINARY_DIR}/webview2-shim")
  file(WRITE "${_shim}/EventToken.h.in" "#pragma once\n#include <eventtoken.h>\n")
  configure_file("${_shim}/EventToken.h.in" "${_shim}/EventToken.h" COPYONLY)

  if(NOT TARGET webview2_sdk)
    add_library(webview2_sdk INTERFACE)
    # A system include: the vendor's header carries MSVC pragmas that GCC warns about.
    target_include_directories(webview2_sdk SYSTEM INTERFACE "${_wv2}/build/native/include" "${_shim}")
  endif()
endif()
