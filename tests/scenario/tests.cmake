# Scenario tests: velkor-sim on the scenario files of this directory, its
# output read back and checked; one CTest per scenario test.
if(TARGET velkor-sim)
  add_executable(scenario_checks ${CMAKE_CURRENT_LIST_DIR}/scenario_checks.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/run_output.cpp)
  target_link_libraries(scenario_checks PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_options(scenario_checks PRIVATE ${VELKOR_WARNINGS})
  target_include_directories(scenario_checks PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
  target_compile_definitions(scenario_checks PRIVATE
      VELKOR_SIM_PROGRAM="$<TARGET_FILE:velkor-sim>"
      VELKOR_SCENARIO_DIR="${CMAKE_CURRENT_LIST_DIR}"
      VELKOR_SCENARIO_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/scenario-output")
  add_dependencies(scenario_checks velkor-sim)
  gtest_discover_tests(scenario_checks DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS scenario)
endif()

# The firmware with a scripted energy model and controller (the pass logic
# under levels the harvest profile never reaches): every firmware module but
# energy_harvesting and duty_cycling.
set(VELKOR_PASS_LOGIC_OBJECTS "")
foreach(module main radio radio_config communication i2cidm si7013)
  list(APPEND VELKOR_PASS_LOGIC_OBJECTS $<TARGET_OBJECTS:fw_${module}>)
endforeach()
add_executable(pass_logic_node ${CMAKE_CURRENT_LIST_DIR}/pass_logic_node.cpp
               ${VELKOR_PASS_LOGIC_OBJECTS})
target_include_directories(pass_logic_node PRIVATE ${VELKOR_FIRMWARE_INCLUDES})
target_link_libraries(pass_logic_node PRIVATE velkor_world velkor_platform_sim)
target_compile_options(pass_logic_node PRIVATE ${VELKOR_WARNINGS})

add_executable(pass_logic_checks ${CMAKE_CURRENT_LIST_DIR}/pass_logic_checks.cpp
               ${CMAKE_CURRENT_LIST_DIR}/run_output.cpp)
target_link_libraries(pass_logic_checks PRIVATE GTest::gtest GTest::gtest_main)
target_compile_options(pass_logic_checks PRIVATE ${VELKOR_WARNINGS})
target_compile_definitions(pass_logic_checks PRIVATE
    VELKOR_PASS_LOGIC_PROGRAM="$<TARGET_FILE:pass_logic_node>"
    VELKOR_PASS_LOGIC_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/pass-logic-output")
add_dependencies(pass_logic_checks pass_logic_node)
gtest_discover_tests(pass_logic_checks DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS scenario)
