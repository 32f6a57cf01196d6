include(GoogleTest)

# qel_add_test(<name> SOURCES <files>... LIBS <targets>... [LOCK <resource>])
# Builds one GoogleTest program and registers each of its tests with CTest.
# qel_add_test(<name> COMMAND <command>... [LABELS <labels>...] [LOCK <resource>])
# Registers a test that runs a command (a script); its exit status 77 means
# skipped.
# Tests that name the same LOCK never run at the same time.
function(qel_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "SOURCES;LIBS;COMMAND;LABELS")
  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    if(arg_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(arg_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_LOCK})
    endif()
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} qel_test_support GTest::gtest_main)
  set(properties)
  if(arg_LOCK)
    set(properties PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
