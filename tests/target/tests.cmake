# Target tests: footprint and stack budgets of the Cortex-M3 image, the
# checks' own probes, the chip's console formatter, and the QEMU parity
# run. They read the outputs of the arm preset (build/arm), which
# `make test` builds first. Registered in the plain host build only: the
# sanitizer build would run the same target checks a second time. The host
# tests of the chip's drivers run in both builds.
include(${CMAKE_CURRENT_LIST_DIR}/drivers.cmake)
if(VELKOR_SANITIZE)
  return()
endif()

find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(VELKOR_ARM_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/arm CACHE PATH
    "Build directory of the arm preset, whose outputs the target tests check")
set(VELKOR_SIZE_REPORT ${CMAKE_SOURCE_DIR}/tools/size_report.py)

# velkor_footprint_test(NAME IMAGE CHECKS... [EXPECT_FAILURE regex])
function(velkor_footprint_test name image)
  cmake_parse_arguments(ARG "" "EXPECT_FAILURE" "CHECKS" ${ARGN})
  set(command ${Python3_EXECUTABLE} ${VELKOR_SIZE_REPORT} @${VELKOR_ARM_BUILD_DIR}/${image}.args
      --quiet)
  foreach(c IN LISTS ARG_CHECKS)
    list(APPEND command --check ${c})
  endforeach()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS target)
  if(ARG_EXPECT_FAILURE)
    # The check must reject the probe, and for the reason it was built for.
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_EXPECT_FAILURE}")
  endif()
endfunction()

# Budgets and rules of the firmware image.
velkor_footprint_test(target_footprint_budget velkor-footprint CHECKS footprint)
velkor_footprint_test(target_no_heap_exceptions_rtti velkor-footprint CHECKS symbols)
velkor_footprint_test(target_controller_is_duty_cycling velkor-footprint CHECKS controller)
velkor_footprint_test(target_stack_budget velkor-footprint CHECKS stack)

# The checks catch what they are there for.
velkor_footprint_test(target_check_rejects_heap velkor-probe-heap CHECKS symbols
    EXPECT_FAILURE "FAIL: _Znwj linked(.|\n)*FAIL: malloc linked \\(heap\\)")
velkor_footprint_test(target_check_rejects_exceptions_rtti velkor-probe-exceptions_rtti
    CHECKS symbols
    EXPECT_FAILURE "FAIL: _ZTI9ProbeBase linked \\(RTTI\\)(.|\n)*FAIL: __cxa_throw linked \\(exceptions\\)")
velkor_footprint_test(target_check_rejects_recursion velkor-probe-recursion CHECKS stack
    EXPECT_FAILURE "FAIL: recursion: probeDepth > probeDepth")
velkor_footprint_test(target_check_rejects_dynamic_frame velkor-probe-dynamic_frame CHECKS stack
    EXPECT_FAILURE "FAIL: probeSum: dynamic stack frame without bound")
velkor_footprint_test(target_check_rejects_undefined velkor-footprint CHECKS undefined
    EXPECT_FAILURE "FAIL: ADC_Init is undefined(.|\n)*FAIL: ezradio_write_tx_fifo is undefined")

# The firmware image itself (velkor.elf with the chip's platform layer): the
# same budgets and rules, nothing left undefined, the vector table's
# entries, the chip's flash and RAM, and the .hex and .bin it comes with.
velkor_footprint_test(target_image_budget velkor CHECKS footprint)
velkor_footprint_test(target_image_no_heap_exceptions_rtti velkor CHECKS symbols)
velkor_footprint_test(target_image_controller_is_duty_cycling velkor CHECKS controller)
velkor_footprint_test(target_image_nothing_undefined velkor CHECKS undefined)
velkor_footprint_test(target_image_stack_budget velkor CHECKS stack)
set(VELKOR_IMAGE_CHECK ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/image_check.py)
add_test(NAME target_image_complete
         COMMAND ${VELKOR_IMAGE_CHECK} --elf ${VELKOR_ARM_BUILD_DIR}/bin/velkor.elf --outputs)
set_tests_properties(target_image_complete PROPERTIES LABELS target)
# The check catches an image without the platform layer: the footprint
# link, with its platform calls undefined and its vectors on the fallbacks.
add_test(NAME target_image_check_rejects_footprint
         COMMAND ${VELKOR_IMAGE_CHECK} --elf ${VELKOR_ARM_BUILD_DIR}/bin/velkor-footprint.elf)
set_tests_properties(target_image_check_rejects_footprint PROPERTIES LABELS target
    PASS_REGULAR_EXPRESSION
    "FAIL: RTCDRV_Init is undefined(.|\n)*FAIL: vector RTC \\(line 30\\): RTC_IRQHandler is a weak fallback")

# The chip's console formatter against the host C library's snprintf.
add_executable(test_console_format ${CMAKE_CURRENT_LIST_DIR}/test_console_format.cpp
               ${CMAKE_SOURCE_DIR}/platform/ezr32lg/console_format.c)
target_include_directories(test_console_format PRIVATE ${CMAKE_SOURCE_DIR}/platform/ezr32lg)
target_compile_options(test_console_format PRIVATE ${VELKOR_WARNINGS})
target_link_libraries(test_console_format PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_console_format DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS target)

include(${CMAKE_CURRENT_LIST_DIR}/qemu.cmake OPTIONAL)

# The build options of a node's identifiers refuse what no node can be.
add_test(NAME target_node_options
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/node_options.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/node-options)
set_tests_properties(target_node_options PROPERTIES LABELS target SKIP_RETURN_CODE 77 TIMEOUT 300)
