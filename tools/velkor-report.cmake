# Controller report: velkor-report links the firmware's controller
# (duty_cycling), velkor-report-lqt the alternative; the report starts both
# as child processes, one run each.
velkor_host_program(velkor-report-lqt LIN_QUAD SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_report.cpp)
target_compile_definitions(velkor-report-lqt PRIVATE VELKOR_REPORT_LIN_QUAD=1)
# Until duty_cycling defines its entry point the report cannot link it.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/duty_cycling.cpp VELKOR_HAVE_DUTY_CYCLING
     REGEX "DUTY_CYCLING_GetDC")
if(VELKOR_HAVE_DUTY_CYCLING)
  velkor_host_program(velkor-report SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_report.cpp)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/duty_cycling.cpp)
