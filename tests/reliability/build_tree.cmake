# Configures (on the first run) and builds the instrumented tree the sanitizer and fuzz tests
# use. Run by CTest:
#   cmake -DSOURCE=<repo> -DBINARY=<tree> -DGENERATOR=<generator> -DCC=<clang> -DCXX=<clang++>
#         -DTARGETS=<target;...> -P build_tree.cmake
foreach(var SOURCE BINARY GENERATOR CC CXX TARGETS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_tree.cmake: ${var} is not set")
  endif()
endforeach()

include(ProcessorCount)
ProcessorCount(jobs)
if(jobs EQUAL 0)
  set(jobs 2)
endif()

if(NOT EXISTS "${BINARY}/CMakeCache.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
            -DQUILLON_FUZZ=ON -DBUILD_TESTING=ON
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${BINARY}/CMakeCache.txt")
    message(FATAL_ERROR "configuring the instrumented tree in ${BINARY} failed")
  endif()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --parallel ${jobs} --target ${TARGETS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${TARGETS} in the instrumented tree ${BINARY} failed")
endif()
