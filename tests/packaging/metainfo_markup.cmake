# The AppStream metainfo written as the install writes it, for a maker's name given on the command
# line (one that XML must escape, such as "R&D"), must pass the AppStream validator:
#   cmake -DOUT=<file> -DQUILLON_COMPANY_NAME=<name> -DQUILLON_IDENTIFIER=<id> -DQUILLON_SITE_URL=<url>
#         -DPROJECT_NAME=<product> -DPROJECT_VERSION=<x.y.z> -P metainfo_markup.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../packaging/Packaging.cmake")
quillon_linux_metainfo("${OUT}" quillon)

find_program(APPSTREAMCLI appstreamcli)
if(NOT APPSTREAMCLI)
  message(FATAL_ERROR "appstreamcli is missing (Debian's appstream)")
endif()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${OUT}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli rejects the metainfo for the maker '${QUILLON_COMPANY_NAME}':\n${out}")
endif()
file(READ "${OUT}" text)
string(REPLACE "&" "&amp;" escaped "${QUILLON_COMPANY_NAME}")
string(FIND "${text}" "<developer_name>${escaped}</developer_name>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the metainfo does not name the maker '${QUILLON_COMPANY_NAME}':\n${text}")
endif()
