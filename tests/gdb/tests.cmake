# The GDB server: its protocol against a fake target, over the loopback.
add_executable(test_gdb_server ${CMAKE_CURRENT_LIST_DIR}/test_gdb_server.cpp)
target_link_libraries(test_gdb_server PRIVATE velkor_gdb_server GTest::gtest GTest::gtest_main)
target_compile_options(test_gdb_server PRIVATE ${VELKOR_WARNINGS})
gtest_discover_tests(test_gdb_server DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS chip)

# End to end: gdb-multiarch loads a small Cortex-M3 program into a bare core
# (Unicorn) behind the server, breaks in it, reads and writes its data and
# registers, steps, and runs it to its end.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
find_program(VELKOR_GDB gdb-multiarch REQUIRED)
find_program(VELKOR_ARM_GCC arm-none-eabi-gcc REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

add_executable(unicorn_test_target ${CMAKE_CURRENT_LIST_DIR}/unicorn_test_target.cpp)
target_link_libraries(unicorn_test_target PRIVATE velkor_gdb_server PkgConfig::UNICORN)
target_compile_options(unicorn_test_target PRIVATE ${VELKOR_WARNINGS})

set(gdb_test_program ${CMAKE_CURRENT_BINARY_DIR}/gdb_test_program.elf)
add_custom_command(
    OUTPUT ${gdb_test_program}
    COMMAND ${VELKOR_ARM_GCC} -mcpu=cortex-m3 -mthumb -O0 -g -nostdlib -nostartfiles
            -Wall -Wextra -Werror -T ${CMAKE_CURRENT_LIST_DIR}/program/gdb_test_program.ld
            ${CMAKE_CURRENT_LIST_DIR}/program/gdb_test_program.c -o ${gdb_test_program}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/program/gdb_test_program.c
            ${CMAKE_CURRENT_LIST_DIR}/program/gdb_test_program.ld
    COMMENT "Cortex-M3 test program for the GDB server")
add_custom_target(gdb_test_program ALL DEPENDS ${gdb_test_program})

add_test(NAME gdb.batch_test_program
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gdb_batch_test.py
                 --gdb ${VELKOR_GDB} --target $<TARGET_FILE:unicorn_test_target>
                 --elf ${gdb_test_program} --commands ${CMAKE_CURRENT_LIST_DIR}/gdb_test_program.gdb
                 --exit-status 1
                 --expect "Start address 0x[0-9a-f]+, load size [0-9]+"
                 "^_start in section \\.text"
                 "Breakpoint 1, add_values \\(count=4\\)"
                 "\\$1 = 30"
                 "\\$2 = 4"
                 "\\$3 = 0x20007f"
                 "Value returned is \\$4 = 101"
                 "\\$5 = 1"
                 "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <run\\+[0-9]+>"
                 "\\[Inferior 1 \\(Remote target\\) exited with code 01\\]")
# Ctrl-C while the program spins: GDB's interrupt stops it where it is.
add_test(NAME gdb.batch_interrupt
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gdb_batch_test.py
                 --gdb ${VELKOR_GDB} --target $<TARGET_FILE:unicorn_test_target>
                 --elf ${gdb_test_program} --commands ${CMAKE_CURRENT_LIST_DIR}/gdb_interrupt.gdb
                 --interrupt-when "unicorn_test_target: running" --interrupt-at 2
                 --exit-status 0
                 --expect "Program received signal SIGINT, Interrupt\\."
                 "run \\+ [0-9]+ in section \\.text"
                 "\\$1 = 1"
                 "\\[Inferior 1 \\(Remote target\\) exited normally\\]")
set_tests_properties(gdb.batch_test_program gdb.batch_interrupt PROPERTIES LABELS chip
                     TIMEOUT 120)

# The firmware image under GDB in the virtual chip: the data slot's duty
# cycle against velkor-sim's passes.csv and the same outputs as without GDB
# (plain build only: the sanitizer build would run the same image a second
# time, slowly), and how a session ends (a kill is one of the program's exit
# paths, so on the sanitizer build too).
if(TARGET velkor-chip AND TARGET velkor-sim)
  set(velkor_image ${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf)
  if(NOT VELKOR_SANITIZE)
    add_test(NAME gdb.velkor_chip_data_slot
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/velkor_chip_gdb_test.py
                     --chip $<TARGET_FILE:velkor-chip> --sim $<TARGET_FILE:velkor-sim>
                     --elf ${velkor_image} --gdb ${VELKOR_GDB}
                     --work ${CMAKE_CURRENT_BINARY_DIR}/gdb-data-slot)
    set_tests_properties(gdb.velkor_chip_data_slot PROPERTIES LABELS "chip;target" TIMEOUT 300)
  endif()
  add_test(NAME gdb.velkor_chip_session_ends
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/velkor_chip_gdb_ends_test.py
                   --chip $<TARGET_FILE:velkor-chip> --elf ${velkor_image} --gdb ${VELKOR_GDB}
                   --work ${CMAKE_CURRENT_BINARY_DIR}/gdb-session-ends)
  set_tests_properties(gdb.velkor_chip_session_ends PROPERTIES LABELS "chip;target" TIMEOUT 300)
  if(NOT VELKOR_SANITIZE)
    # The server's own faults, packet by packet: a breakpoint set twice, one
    # removed, Ctrl-C on a halted node, refused reads of a peripheral.
    add_test(NAME gdb.velkor_chip_server_faults
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/velkor_chip_server_faults_test.py
                     --chip $<TARGET_FILE:velkor-chip> --elf ${velkor_image}
                     --work ${CMAKE_CURRENT_BINARY_DIR}/gdb-server-faults)
    set_tests_properties(gdb.velkor_chip_server_faults PROPERTIES LABELS "chip;target" TIMEOUT 300)
    # Debugging as on a bench, and backwards: one GDB session per feature,
    # each run's outputs against the same run without GDB.
    foreach(feature system-registers peripheral-read watchpoint monitor monitor-reset reverse
                    many-stops race)
      add_test(NAME gdb.velkor_chip_${feature}
               COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/velkor_chip_debug_test.py
                       --chip $<TARGET_FILE:velkor-chip> --elf ${velkor_image} --gdb ${VELKOR_GDB}
                       --registers ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-registers.csv
                       --race-scenario ${CMAKE_SOURCE_DIR}/tests/scenario/data_slot_race.toml
                       --race-script ${CMAKE_CURRENT_LIST_DIR}/race_session.gdb
                       --work ${CMAKE_CURRENT_BINARY_DIR}/gdb-${feature} ${feature})
      set_tests_properties(gdb.velkor_chip_${feature} PROPERTIES LABELS "chip;target" TIMEOUT 300)
    endforeach()
  endif()
endif()
