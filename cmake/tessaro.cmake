# Helpers that keep every package's build description to one line.

# tessaro_package(<name> [DEPS <package>...] [LIBS <library>...] [PUBLIC <header or pattern>...])
# Builds src/<name>/*.cpp into the static library tessaro_<name>. DEPS names the
# packages it may use; the graph of allowed dependencies is exactly these lines. PUBLIC names
# the folder's headers besides its face <name>.hpp that files outside the package may include;
# tessaro_boundary fails the build when such a file includes any other.
function(tessaro_package name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;PUBLIC" ${ARGN})
  set(public ${name}.hpp)
  foreach(pattern ${P_PUBLIC})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src/${name} ${CMAKE_SOURCE_DIR}/src/${name}/${pattern})
    if(NOT headers)
      message(FATAL_ERROR "tessaro_package(${name}): no header src/${name}/${pattern}")
    endif()
    list(APPEND public ${headers})
  endforeach()
  list(REMOVE_DUPLICATES public)
  set_property(GLOBAL APPEND PROPERTY TESSARO_PACKAGES ${name})
  set_property(GLOBAL PROPERTY TESSARO_PUBLIC_${name} ${public})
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

# tessaro_boundary(<folder>...)
# A step of every build that fails when a file in the folders includes a header of another
# package that is not on that package's public list (cmake/boundary.cmake). Call it after the
# last tessaro_package.
function(tessaro_boundary)
  set(rules "set(folders \"${ARGN}\")\n")
  get_property(packages GLOBAL PROPERTY TESSARO_PACKAGES)
  string(APPEND rules "set(packages \"${packages}\")\n")
  foreach(p ${packages})
    get_property(public GLOBAL PROPERTY TESSARO_PUBLIC_${p})
    string(APPEND rules "set(public_${p} \"${public}\")\n")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/boundary)
  # Rewritten only when it changes, so that a new configure alone does not repeat the check.
  file(CONFIGURE OUTPUT ${dir}/rules.cmake CONTENT "${rules}" @ONLY)
  set(patterns "")
  foreach(folder ${ARGN})
    list(APPEND patterns ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.hpp)
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${patterns})
  add_custom_command(OUTPUT ${dir}/checked
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DRULES=${dir}/rules.cmake -DSTAMP=${dir}/checked
            -P ${CMAKE_SOURCE_DIR}/cmake/boundary.cmake
    DEPENDS ${files} ${dir}/rules.cmake ${CMAKE_SOURCE_DIR}/cmake/boundary.cmake
    COMMENT "Checking the package boundaries"
    VERBATIM)
  add_custom_target(boundary ALL DEPENDS ${dir}/checked)
endfunction()

# tessaro_test(<name> DEPS <target>... [TIMEOUT <seconds>] [LOCKS <resource>...] [SERIAL]
#              [ENVIRONMENT <var=value>...] [FIXTURES_SETUP <fixture>] [FIXTURES_REQUIRED <fixture>]
#              [LABELS <label>...])
# One test binary from tests/<name>/*.cpp. CTest runs each of its cases as an entry of its own,
# <name>.<Suite>.<Case>, found when CTest starts (cmake/test_entries.cmake); every entry gets the
# time-out, the resource locks and the rest, and the label <name>.
function(tessaro_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT;FIXTURES_SETUP;FIXTURES_REQUIRED" "DEPS;LOCKS;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)

  list(PREPEND T_ENVIRONMENT "TESSARO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  list(PREPEND T_LABELS ${name})
  # Quoted, so that a list stays one value of its property.
  set(properties "TIMEOUT ${T_TIMEOUT} ENVIRONMENT [==[${T_ENVIRONMENT}]==] LABELS [==[${T_LABELS}]==]")
  if(T_LOCKS)
    # Entries that hold a lock run one after the other: started first, they do not form a
    # queue of their own at the end of the run.
    string(APPEND properties " RESOURCE_LOCK [==[${T_LOCKS}]==] COST 1000")
  endif()
  if(T_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  if(T_FIXTURES_SETUP)
    string(APPEND properties " FIXTURES_SETUP ${T_FIXTURES_SETUP}")
  endif()
  if(T_FIXTURES_REQUIRED)
    string(APPEND properties " FIXTURES_REQUIRED ${T_FIXTURES_REQUIRED}")
  endif()
  set(runner "")
  if(CMAKE_CROSSCOMPILING)
    # A start that wine ends before the program's first line is made once more (tests/under_wine.sh).
    set(runner bash ${CMAKE_SOURCE_DIR}/tests/under_wine.sh ${CMAKE_BINARY_DIR}/wine-restarts.log
               ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_entries.cmake)
  file(GENERATE OUTPUT ${entries} CONTENT
"include([==[${CMAKE_SOURCE_DIR}/cmake/test_entries.cmake]==])
tessaro_test_entries(${name} [==[$<TARGET_FILE:test_${name}>]==] \"${runner}\"
                     [===[${properties}]===])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${entries})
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
