# The flashable image on the register-level virtual chip (velkor-chip).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
if(TARGET velkor-chip AND TARGET velkor-sim)
  # The image that `make arm` builds (the target tests' build directory).
  set(VELKOR_CHIP_IMAGE ${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf)
  set(VELKOR_CHIP_PARITY ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chip_parity.py
      --velkor-sim $<TARGET_FILE:velkor-sim> --velkor-chip $<TARGET_FILE:velkor-chip>
      --image ${VELKOR_CHIP_IMAGE} --max-pass-shift-ns 20000)
  # Parity with the simulation: console.log identical, passes.csv identical
  # but t_ns, the same frames in the same order. The scenario of the QEMU
  # parity run and the start-up halt (no sensor: the halt's status 2 from
  # both). The chip runs with its own timing, the Cortex-M3's cycle model,
  # which the simulation's table of plain-code time is measured with; a
  # pass's t_ns may differ by 20 us at most.
  add_test(NAME chip_parity_qemu_scenario
           COMMAND ${VELKOR_CHIP_PARITY} --work ${CMAKE_CURRENT_BINARY_DIR}/chip-parity-qemu
                   --scenario qemu-parity --min-passes 100)
  add_test(NAME chip_parity_startup_halt
           COMMAND ${VELKOR_CHIP_PARITY} --work ${CMAKE_CURRENT_BINARY_DIR}/chip-parity-halt
                   --scenario no-sensor --expect-status 2 --min-passes 0)
  set_tests_properties(chip_parity_qemu_scenario chip_parity_startup_halt
                       PROPERTIES LABELS "chip;parity" TIMEOUT 900)
  # Networks of real nodes ([[node]]): two nodes that hear each other, the
  # same bytes twice and in either order of the entries, two nodes that
  # start at the same moment and collide, a late node that joins from a
  # real node's SYNC, the data slot's minimum rule between them, the
  # refusals.
  add_test(NAME chip_network
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/network.py
                   --chip $<TARGET_FILE:velkor-chip> --sim $<TARGET_FILE:velkor-sim>
                   --images ${CMAKE_SOURCE_DIR}/build/arm/bin
                   --work ${CMAKE_CURRENT_BINARY_DIR}/chip-network)
  set_tests_properties(chip_network PROPERTIES LABELS "chip" TIMEOUT 900)
  # The network's outputs (readings.csv, network.csv, timeline.html) of two
  # real nodes, against each node's own files.
  add_test(NAME chip_network_outputs
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/network_outputs.py
                   $<TARGET_FILE:velkor-chip> ${CMAKE_SOURCE_DIR}/tests/scenario/network_two_nodes.toml
                   ${CMAKE_CURRENT_BINARY_DIR}/chip-network-outputs)
  set_tests_properties(chip_network_outputs PROPERTIES LABELS "chip" TIMEOUT 600)
  # The command line's mistakes and their exit statuses.
  add_test(NAME chip_command_line
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chip_cli.py
                   $<TARGET_FILE:velkor-chip> ${VELKOR_CHIP_IMAGE})
  set_tests_properties(chip_command_line PROPERTIES LABELS "chip" TIMEOUT 120)
  # The register trace as CSV, kept to blocks and a window of time.
  add_test(NAME chip_register_trace
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chip_trace.py
                   --chip $<TARGET_FILE:velkor-chip> --image ${VELKOR_CHIP_IMAGE}
                   --work ${CMAKE_CURRENT_BINARY_DIR}/chip-register-trace)
  set_tests_properties(chip_register_trace PROPERTIES LABELS "chip" TIMEOUT 300)
  # A full default day, compared exactly: the simulation charges the
  # firmware's own code from the image's table (platform/sim/code_time.h).
  add_test(NAME chip_parity_default_day
           COMMAND ${VELKOR_CHIP_PARITY} --work ${CMAKE_CURRENT_BINARY_DIR}/chip-parity-default
                   --scenario default --min-passes 1400)
  set_tests_properties(chip_parity_default_day PROPERTIES LABELS "chip;parity" TIMEOUT 1800)
  # A short differential campaign: random scenarios of six hours (SYNCs,
  # neighbours, raw frames, error rates, sensor and radio faults, a
  # crystal's deviation) on both engines: exit status, console.log,
  # passes.csv but t_ns and the frames compared exactly, t_ns within 20 us.
  # Long ones: make engines-soak N=500 DAYS=1.
  # (Not in the sanitizer build: the agreement is the release build's, and
  # 72 simulated hours of the chip under the sanitizers take too long.)
  if(NOT VELKOR_SANITIZE)
  add_test(NAME chip_engines_differential
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/engines_diff.py
                   --velkor-sim $<TARGET_FILE:velkor-sim> --velkor-chip $<TARGET_FILE:velkor-chip>
                   --image ${VELKOR_CHIP_IMAGE} --count 12 --hours 6 --seed 7 --jobs 4
                   --max-pass-shift-ns 20000
                   --work ${CMAKE_CURRENT_BINARY_DIR}/engines-differential
                   --keep ${CMAKE_CURRENT_BINARY_DIR}/engines-differential-kept)
  set_tests_properties(chip_engines_differential PROPERTIES LABELS "chip;parity" TIMEOUT 1200)
  endif()
  # Scenarios on which the engines once told different stories (each file
  # says what hung on what), compared exactly.
  file(GLOB VELKOR_AGREE_FIXTURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/agree/*.toml)
  foreach(fixture IN LISTS VELKOR_AGREE_FIXTURES)
    get_filename_component(name ${fixture} NAME_WE)
    set(status 0)
    if(name MATCHES "sensor_hold_from_power_up")
      set(status 2)  # the node halts: "Failed to detect sensor!!"
    endif()
    add_test(NAME chip_agree_${name}
             COMMAND ${VELKOR_CHIP_PARITY} --work ${CMAKE_CURRENT_BINARY_DIR}/chip-agree-${name}
                     --scenario-file ${fixture} --min-passes 0 --expect-status ${status})
    set_tests_properties(chip_agree_${name} PROPERTIES LABELS "chip;parity" TIMEOUT 900)
  endforeach()
  # The cycle model's day, passes only (the default day above holds every
  # output of the same run exactly; this one reports the frames' and the
  # console's differences instead of failing on them).
  add_test(NAME chip_cycle_model_day
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chip_parity.py
                   --velkor-sim $<TARGET_FILE:velkor-sim> --velkor-chip $<TARGET_FILE:velkor-chip>
                   --image ${VELKOR_CHIP_IMAGE}
                   --work ${CMAKE_CURRENT_BINARY_DIR}/chip-cycle-model-day
                   --scenario default --min-passes 1400 --passes-only --max-pass-shift-ns 2000000)
  set_tests_properties(chip_cycle_model_day PROPERTIES LABELS "chip;parity" TIMEOUT 1800)
  # Images of other nodes (build options VELKOR_NODE_ID/VELKOR_DEST_ID,
  # VELKOR_NODE_IMAGES): node 1 the same bytes as velkor.elf, node 2's
  # identifiers in its frames and in its transceiver's match filter.
  add_test(NAME chip_node_images
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/node_images.py
                   $<TARGET_FILE:velkor-chip> ${CMAKE_SOURCE_DIR}/build/arm/bin
                   ${CMAKE_CURRENT_BINARY_DIR}/node-images)
  set_tests_properties(chip_node_images PROPERTIES LABELS "chip" TIMEOUT 300)
  # A hung image ends as a hang (exit 7) with its report: the image in the
  # tree with its interrupt vectors shifted by one slot.
  add_test(NAME chip_hang_shifted_vectors
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chip_hang.py
                   $<TARGET_FILE:velkor-chip> ${VELKOR_CHIP_IMAGE}
                   ${CMAKE_CURRENT_BINARY_DIR}/chip-hang)
  set_tests_properties(chip_hang_shifted_vectors PROPERTIES LABELS "chip" TIMEOUT 300)
  add_test(NAME chip_parity_console_slack
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_parity_console.py)
  set_tests_properties(chip_parity_console_slack PROPERTIES LABELS "chip")
  add_custom_target(chip-parity-day
      COMMAND ${VELKOR_CHIP_PARITY} --work ${CMAKE_CURRENT_BINARY_DIR}/chip-parity-day
              --scenario default --min-passes 1400
      DEPENDS velkor-chip velkor-sim USES_TERMINAL VERBATIM)
endif()

# velkor_chip_unit_test(NAME SOURCE): a GoogleTest program of the virtual
# chip, each of its tests a CTest test of its own (label chip).
function(velkor_chip_unit_test name source)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source})
  target_link_libraries(${name} PRIVATE velkor_chip GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VELKOR_WARNINGS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "chip")
endfunction()

# The virtual chip on images built by the test: fault reports, exceptions,
# the ELF reader.
if(TARGET velkor_chip)
  velkor_chip_unit_test(test_virtual_chip test_virtual_chip.cpp)
  # The ELF loader's refusals.
  velkor_chip_unit_test(test_elf_loader test_elf_loader.cpp)
  # Writes into the low-frequency domain and their SYNCBUSY.
  velkor_chip_unit_test(test_lf_sync test_lf_sync.cpp)
  # The chip under a debugger: its reads, writes, stops and system registers.
  velkor_chip_unit_test(test_chip_debugger test_chip_debugger.cpp)
  # Power-on: the reset value of every register, RAM's noise.
  velkor_chip_unit_test(test_chip_reset test_chip_reset.cpp)
endif()

# The virtual chip's facts come from the register table only: nothing under
# chip/ includes a header the firmware is built on for a fact, or names one
# of their constants (velkor_trace.h is the image's observation hooks, no
# register fact). The probe, a model written from those headers, is refused.
set(VELKOR_CHIP_FACTS_CHECK ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_chip_facts.py
    --headers ${CMAKE_SOURCE_DIR}/platform/include --headers ${CMAKE_SOURCE_DIR}/platform/ezr32lg
    --headers ${CMAKE_SOURCE_DIR}/platform/common --allow velkor_trace.h)
add_test(NAME chip_facts_from_the_table_only
         COMMAND ${VELKOR_CHIP_FACTS_CHECK} ${CMAKE_SOURCE_DIR}/chip)
add_test(NAME chip_facts_check_refuses_header_facts
         COMMAND ${VELKOR_CHIP_FACTS_CHECK} ${CMAKE_CURRENT_LIST_DIR}/probe_facts)
set_tests_properties(chip_facts_from_the_table_only chip_facts_check_refuses_header_facts
                     PROPERTIES LABELS "chip")
set_tests_properties(chip_facts_check_refuses_header_facts PROPERTIES
    PASS_REGULAR_EXPRESSION "FAIL: .*rtc_line.cpp:3 includes the platform header em_device.h.*FAIL: .*rtc_line.cpp:5 takes RTC_IRQn from em_device.h.*FAIL: .*rtc_line.cpp:6 takes CMU_STATUS_LFXORDY.*FAIL: .*rtc_line.cpp:7 takes USART2 from.*FAIL: .*scl_rate.cpp:3 includes the platform header i2c_bus_clock.h.*FAIL: .*scl_rate.cpp:4 includes the platform header ../../../platform/ezr32lg/i2c.cpp")

# The mutation test of the image (make chip-mutants) is long; what runs here
# is its harness: every mutant of the catalogue still applies to this tree
# exactly once, and the comparison of a mutant's run with the good run finds
# each kind of difference on small output directories.
add_test(NAME chip_mutants_catalogue
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mutants/run_mutants.py --check
                 --source ${CMAKE_SOURCE_DIR})
add_test(NAME chip_mutants_compare
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mutants/test_compare.py)
set_tests_properties(chip_mutants_catalogue chip_mutants_compare PROPERTIES LABELS "chip")

# The peripherals as the pins show them (SPI frames, console line). The
# programs run beside velkor.elf's flash contents (the image never starts).
if(TARGET velkor_chip)
  velkor_chip_unit_test(test_chip_pins test_pins.cpp)
  target_compile_definitions(test_chip_pins PRIVATE
      VELKOR_TEST_IMAGE="${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf")
endif()

# The host engine's table of plain-code time is the one the current image
# gives on the chip (make code-time-table regenerates it).
if(TARGET velkor-chip)
  add_test(NAME code_time_table_current
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_code_time.py
                   --image ${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf
                   --velkor-chip $<TARGET_FILE:velkor-chip>
                   --check ${CMAKE_SOURCE_DIR}/platform/sim/code_time_table.cpp)
  # Two runs of the chip (a day and six hours): long under the sanitizers.
  set_tests_properties(code_time_table_current PROPERTIES LABELS "chip" TIMEOUT 1500)
endif()
