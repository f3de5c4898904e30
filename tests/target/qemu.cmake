# QEMU tests: images of the arm build run on qemu-system-arm -M mps2-an385.
find_program(VELKOR_QEMU_SYSTEM_ARM qemu-system-arm)
if(NOT VELKOR_QEMU_SYSTEM_ARM)
  # Registered anyway, so that a machine without QEMU fails the run loudly.
  set(VELKOR_QEMU_SYSTEM_ARM qemu-system-arm)
endif()
set(VELKOR_QEMU_RUN ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qemu_run.py
    --qemu ${VELKOR_QEMU_SYSTEM_ARM})
set(VELKOR_ARM_BIN ${VELKOR_ARM_BUILD_DIR}/bin)

# The board, the simulated console and the exit status: the line arrives
# with the console's CR LF, and the kernel's halt status (2) is QEMU's.
add_test(NAME target_qemu_smoke
         COMMAND ${VELKOR_QEMU_RUN} --kernel ${VELKOR_ARM_BIN}/velkor-qemu-smoke.elf
                 --expect-status 2
                 --expect "^velkor-qemu smoke: 07:05:09 - console -0042\\r$"
                 --expect "printed 44 characters, 45 on the line")
set_tests_properties(target_qemu_smoke PROPERTIES LABELS "target;qemu" TIMEOUT 120)

# The chip's heap-free printf, rand and localtime give what newlib's give.
add_test(NAME target_chip_libc_matches_newlib
         COMMAND ${VELKOR_QEMU_RUN} --kernel ${VELKOR_ARM_BIN}/velkor-chip-libc-check.elf
                 --expect-status 0 --expect "chip C library against newlib: 0 mismatches")
set_tests_properties(target_chip_libc_matches_newlib PROPERTIES LABELS "target;qemu" TIMEOUT 120)

# Parity: the same built-in scenario in velkor-sim on the host and in
# velkor-qemu on the Cortex-M3 writes the same console.log and passes.csv.
if(TARGET velkor-sim)
  add_test(NAME target_qemu_parity
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qemu_parity.py
                   --qemu ${VELKOR_QEMU_SYSTEM_ARM}
                   --velkor-sim $<TARGET_FILE:velkor-sim>
                   --velkor-qemu ${VELKOR_ARM_BIN}/velkor-qemu.elf
                   --work ${CMAKE_CURRENT_BINARY_DIR}/qemu-parity
                   --scenario qemu-parity)
  set_tests_properties(target_qemu_parity PROPERTIES LABELS "target;qemu" TIMEOUT 900)
  # A node that halts at start-up: the same unterminated message, and the
  # halt's exit status (2) from both.
  add_test(NAME target_qemu_parity_halt
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qemu_parity.py
                   --qemu ${VELKOR_QEMU_SYSTEM_ARM}
                   --velkor-sim $<TARGET_FILE:velkor-sim>
                   --velkor-qemu ${VELKOR_ARM_BIN}/velkor-qemu.elf
                   --work ${CMAKE_CURRENT_BINARY_DIR}/qemu-parity-halt
                   --scenario no-sensor --expect-status 2)
  set_tests_properties(target_qemu_parity_halt PROPERTIES LABELS "target;qemu" TIMEOUT 300)
endif()
