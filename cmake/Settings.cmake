# Compile-time settings of the application, with their checks.

set(_default_QUILLON_SITE_URL "https://example.com")
set(QUILLON_SITE_URL "${_default_QUILLON_SITE_URL}" CACHE STRING
    "Origin of the site the window shows: https://host (no port, path or trailing slash)")
set(_default_QUILLON_OPERATOR_HOST "www.example.com")
set(QUILLON_OPERATOR_HOST "${_default_QUILLON_OPERATOR_HOST}" CACHE STRING
    "Host of the operator's mobile-web and help links that the page hides (bare host name)")
set(_default_QUILLON_IDENTIFIER "app.quillon.desktop")
set(QUILLON_IDENTIFIER "${_default_QUILLON_IDENTIFIER}" CACHE STRING
    "Reverse-domain application identifier; names the data folder and the single-instance objects")
set(QUILLON_COMPANY_NAME "Quillon" CACHE STRING "Maker's short name in the executable's version block")

# Stops the configure for a setting's bad value. A value given once with -D stays in the build
# tree's cache, so the message says so and how to clear it.
function(_quillon_refuse_setting name text)
  message(FATAL_ERROR "${text}\n"
    "The value is kept in this build tree's cache, ${CMAKE_BINARY_DIR}/CMakeCache.txt, from the "
    "configure that gave it: a later configure without -D${name} uses it again. Give another with "
    "-D${name}=<value>, or clear it with -U${name} to return to the default, ${_default_${name}} (for "
    "example: bash scripts/run -U${name}).")
endfunction()

set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
if(QUILLON_SITE_URL MATCHES "^https://${_label}(\\.${_label})*$")
  # an https origin: scheme and lower-case host only
elseif(QUILLON_SITE_URL MATCHES "^http://(127\\.0\\.0\\.1|localhost):([0-9]+)$"
       AND CMAKE_MATCH_2 GREATER 0 AND CMAKE_MATCH_2 LESS 65536)
  # local testing only: an http origin on the loopback host with a port
else()
  _quillon_refuse_setting(QUILLON_SITE_URL
    "QUILLON_SITE_URL is '${QUILLON_SITE_URL}', which is not a site origin. It must be an https "
    "origin: 'https://' followed by a lower-case host name, with no port, path or trailing slash "
    "(for example https://example.com). For local testing only, an http origin on 127.0.0.1 or "
    "localhost with a port is accepted (for example http://127.0.0.1:8080).")
endif()

if(NOT QUILLON_OPERATOR_HOST MATCHES "^${_label}(\\.${_label})*$")
  _quillon_refuse_setting(QUILLON_OPERATOR_HOST
    "QUILLON_OPERATOR_HOST is '${QUILLON_OPERATOR_HOST}'. It must be a bare lower-case host name, "
    "with no scheme, port, path or trailing slash (for example www.example.com).")
endif()

if(NOT QUILLON_IDENTIFIER MATCHES "^${_label}(\\.${_label})+\\.desktop$")
  _quillon_refuse_setting(QUILLON_IDENTIFIER
    "QUILLON_IDENTIFIER is '${QUILLON_IDENTIFIER}'. It must be a reverse-domain name ending in "
    "'.desktop' (for example app.quillon.desktop).")
endif()
