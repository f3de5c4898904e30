# Controller report: velkor-report links the firmware's controller
# (duty_cycling), velkor-report-lqt the alternative; the report starts both
# as child processes, one run each.
velkor_host_program(velkor-report SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_report.cpp)
velkor_host_program(velkor-report-lqt LIN_QUAD SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_report.cpp)
target_compile_definitions(velkor-report-lqt PRIVATE VELKOR_REPORT_LIN_QUAD=1)
# The report starts its sibling: build it whenever the report is built.
add_dependencies(velkor-report velkor-report-lqt)

# The simulator with the alternative controller, for side-by-side runs of
# the whole node.
if(TARGET tomlplusplus::tomlplusplus AND CLI11_FOUND)
  velkor_host_program(velkor-sim-lqt LIN_QUAD SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_sim.cpp
                      LIBS velkor_front_end)
  # Its summary names the controller it links.
  target_compile_definitions(velkor-sim-lqt PRIVATE VELKOR_SIM_CONTROLLER="lin_quad_tracking"
                             VELKOR_SIM_PROGRAM="velkor-sim-lqt")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/velkor_sim.cpp
                              PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
endif()
