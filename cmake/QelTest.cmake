include(GoogleTest)

# qel_add_test(<name> SOURCES <files>... LIBS <targets>... [LOCK <resource>])
# Builds one GoogleTest program and registers each of its tests with CTest.
# Tests of programs that name the same LOCK never run at the same time.
function(qel_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} qel_test_support GTest::gtest_main)
  set(properties)
  if(arg_LOCK)
    set(properties PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
