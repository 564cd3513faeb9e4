# The boundary check on a tree of its own: a package's own files, tests and benchmarks may include
# its inner headers and everyone its public ones; another package's file or test that includes an
# inner header is named with its line, and the check fails until it is gone.
# cmake -DCHECK=<boundary.cmake> -DWORK=<scratch folder> -P boundary_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
function(put path text)
  file(WRITE ${WORK}/${path} "${text}")
endfunction()
function(check outcome)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DRULES=${WORK}/rules.cmake -DSTAMP=${WORK}/checked
                          -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if((outcome STREQUAL "pass" AND NOT rc EQUAL 0) OR (outcome STREQUAL "fail" AND rc EQUAL 0))
    message(FATAL_ERROR "the check should ${outcome}, it ended with ${rc}:\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

put(rules.cmake "set(folders \"src;tests;bench;tools\")\nset(packages \"a;b\")\nset(public_a \"a.hpp;shared.hpp\")\nset(public_b \"b.hpp\")\n")
put(src/a/a.hpp "#pragma once\n")
put(src/a/shared.hpp "#pragma once\n")
put(src/a/inner.hpp "#pragma once\n")
put(src/a/a.cpp "#include \"a/a.hpp\"\n#include \"a/inner.hpp\"\n")
put(tests/a/a_test.cpp "#include \"a/inner.hpp\"\n")
put(bench/a/a_bench.cpp "#include \"a/inner.hpp\"\n")
put(tools/tool.cpp "#include \"a/a.hpp\"\n#include \"a/shared.hpp\"\n// #include \"a/inner.hpp\"\n")
put(src/b/b.hpp "#pragma once\n")
put(src/b/b.cpp "// b\n#include \"a/a.hpp\"\n#include \"a/shared.hpp\"\n  #  include <a/inner.hpp>\n")
put(tests/b/b_test.cpp "#include \"a/inner.hpp\"\n")

check(fail)
foreach(want "src/b/b.cpp:4: includes \"a/inner.hpp\"" "tests/b/b_test.cpp:1: includes \"a/inner.hpp\""
             "2 include\\(s\\)")
  if(NOT err MATCHES "${want}")
    message(FATAL_ERROR "missing \"${want}\" in:\n${err}")
  endif()
endforeach()
if(EXISTS ${WORK}/checked)
  message(FATAL_ERROR "a failed check left its stamp")
endif()

put(src/b/b.cpp "#include \"a/a.hpp\"\n")
put(tests/b/b_test.cpp "#include \"a/shared.hpp\"\n#include \"b/b.hpp\"\n")
check(pass)
if(NOT EXISTS ${WORK}/checked)
  message(FATAL_ERROR "a passed check left no stamp")
endif()
