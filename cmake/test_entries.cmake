# Included by CTest when it reads the test list (TEST_INCLUDE_FILES): one entry per test case
# of a GoogleTest binary, so that the cases of a slow binary run side by side and a time-out
# names the case. The listing is kept beside the binary and taken again only when the binary
# is newer, since under wine every listing starts a process.
#
# tessaro_test_entries(<name> <binary> <runner> <properties>)
#   <properties>: the text of set_tests_properties' property list, given to every entry.
#   <runner>: what starts the binary, empty where it runs by itself.
function(tessaro_test_entries name binary runner properties)
  if(NOT EXISTS "${binary}")
    # Not built: one entry that fails and says so, as the whole binary's entry would.
    add_test("${name}" "${binary}")
    return()
  endif()
  set(listing "${binary}.tests")
  if(NOT EXISTS "${listing}" OR "${binary}" IS_NEWER_THAN "${listing}")
    execute_process(COMMAND ${runner} "${binary}" --gtest_list_tests
                    OUTPUT_VARIABLE output RESULT_VARIABLE status TIMEOUT 120)
    if(NOT status EQUAL 0)
      message(WARNING "${binary} --gtest_list_tests: ${status}")
      add_test("${name}" ${runner} "${binary}" --gtest_brief=1)
      return()
    endif()
    file(WRITE "${listing}" "${output}")
  endif()
  file(STRINGS "${listing}" lines)

  set(code "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Running main\\(\\)")
      continue()
    elseif(line MATCHES "^([^ #]+)\\.")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ #]+)")
      set(case "${suite}.${CMAKE_MATCH_1}")
      set(entry "${name}.${case}")
      string(APPEND code
             "add_test([==[${entry}]==] ${runner} [==[${binary}]==] [==[--gtest_filter=${case}]==] --gtest_brief=1)\n"
             "set_tests_properties([==[${entry}]==] PROPERTIES ${properties}"
             " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
  endforeach()
  set(entries "${binary}.ctest")
  file(WRITE "${entries}" "${code}")
  include("${entries}")
endfunction()
