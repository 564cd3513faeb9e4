# Helpers that keep every package's build description to one line.

# tessaro_package(<name> [DEPS <package>...] [LIBS <library>...])
# Builds src/<name>/*.cpp into the static library tessaro_<name>. DEPS names the
# packages it may use; the graph of allowed dependencies is exactly these lines.
function(tessaro_package name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(tessaro_${name} STATIC ${sources})
  target_include_directories(tessaro_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep ${P_DEPS})
    target_link_libraries(tessaro_${name} PUBLIC tessaro_${dep})
  endforeach()
  if(P_LIBS)
    target_link_libraries(tessaro_${name} PUBLIC ${P_LIBS})
  endif()
endfunction()

# tessaro_test(<name> DEPS <target>... [TIMEOUT <seconds>])
# One test binary from tests/<name>/*.cpp, registered with CTest as a whole so that
# the Windows build starts one wine process per binary, not per test case.
function(tessaro_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TESSARO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

macro(tessaro_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    # No MinGW build of GoogleTest is packaged; build it from Debian's sources.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -w)
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()
