# The chip's register-level drivers (platform/ezr32lg) on the host: each
# test program links the drivers it exercises with register blocks in
# ordinary memory and a recording core (ezr32lg_fake_chip). Registered in
# the plain and the sanitizer build alike.
set(VELKOR_EZR32LG_DIR ${CMAKE_SOURCE_DIR}/platform/ezr32lg)

# velkor_driver_test(NAME SOURCE DRIVERS...): NAME from SOURCE and the
# listed driver sources of platform/ezr32lg.
function(velkor_driver_test name source)
  set(drivers "")
  foreach(driver IN LISTS ARGN)
    list(APPEND drivers ${VELKOR_EZR32LG_DIR}/${driver})
  endforeach()
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source}
                 ${CMAKE_CURRENT_LIST_DIR}/ezr32lg_fake_chip.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/ezr32lg_fake_registers.c ${drivers})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/common ${VELKOR_EZR32LG_DIR}
                             ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(${name} PRIVATE ${VELKOR_WARNINGS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS target)
endfunction()

velkor_driver_test(test_ezr32lg_rtcdriver test_ezr32lg_rtcdriver.cpp rtcdriver.c cmu.c)
velkor_driver_test(test_ezr32lg_i2c test_ezr32lg_i2c.cpp i2c.cpp cmu.c)
velkor_driver_test(test_ezr32lg_peripherals test_ezr32lg_peripherals.cpp cmu.c gpio.c
                   gpiointerrupt.c adc.c prs.c retargetserial.c ezradio_hal.c ustimer.c)
