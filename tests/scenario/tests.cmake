# Scenario tests: velkor-sim on the scenario files of this directory, its
# output read back and checked; one CTest per scenario test.
if(TARGET velkor-sim)
  add_executable(scenario_checks ${CMAKE_CURRENT_LIST_DIR}/scenario_checks.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/run_output.cpp)
  target_link_libraries(scenario_checks PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_options(scenario_checks PRIVATE ${VELKOR_WARNINGS})
  target_compile_definitions(scenario_checks PRIVATE
      VELKOR_SIM_PROGRAM="$<TARGET_FILE:velkor-sim>"
      VELKOR_SCENARIO_DIR="${CMAKE_CURRENT_LIST_DIR}"
      VELKOR_SCENARIO_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/scenario-output")
  add_dependencies(scenario_checks velkor-sim)
  gtest_discover_tests(scenario_checks DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS scenario)
endif()
