# Cortex-M3 cross build, on top of the firmware object libraries:
#   velkor-footprint.elf  the firmware modules alone, linked for the chip's
#                         memory map with the chip's start-up code; the
#                         platform calls stay undefined (listed by the
#                         report). Footprint and worst-case stack.
#   velkor-qemu.elf       firmware + simulated chip + world for
#                         qemu-system-arm -M mps2-an385 (see below).
#   velkor.elf            the firmware image for the chip: firmware modules,
#                         start-up and the register-level platform layer,
#                         linked with no symbol left undefined; with
#                         velkor.map, velkor.hex and velkor.bin.
#   size-report           prints the footprint and stack report, then the
#                         report of the whole image.

find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(VELKOR_EZR32LG_DIR ${CMAKE_SOURCE_DIR}/platform/ezr32lg)
set(VELKOR_QEMU_DIR ${CMAKE_SOURCE_DIR}/platform/qemu)

# ---------------------------------------------------------------------------
# Chip support: start-up code, vector table, and the heap-free C library
# pieces (console printf, rand, localtime). Measured like the firmware.
add_library(velkor_ezr32lg_board OBJECT
    ${VELKOR_EZR32LG_DIR}/startup_ezr32lg.c
    ${VELKOR_EZR32LG_DIR}/system_ezr32lg.c
    ${VELKOR_EZR32LG_DIR}/console_stdio.c
    ${VELKOR_EZR32LG_DIR}/console_format.c
    ${VELKOR_EZR32LG_DIR}/libc_state.c)
target_include_directories(velkor_ezr32lg_board PRIVATE ${VELKOR_FIRMWARE_INCLUDES}
                           ${VELKOR_EZR32LG_DIR})
target_compile_options(velkor_ezr32lg_board PRIVATE ${VELKOR_FIRMWARE_WARNINGS}
                       -fstack-usage -fcallgraph-info=su)

set(VELKOR_FOOTPRINT_LD ${VELKOR_EZR32LG_DIR}/ezr32lg330f256.ld)

# velkor_footprint_image(NAME SOURCES... STACK_DIRS... ): links NAME.elf for
# the chip's memory map with the chip support, and writes NAME.args: the
# arguments of tools/size_report.py for that image (read by the tests of
# the host build).
function(velkor_footprint_image name)
  cmake_parse_arguments(ARG "" "" "SOURCES;STACK_DIRS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:velkor_ezr32lg_board>)
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINKER_LANGUAGE CXX
                        LINK_DEPENDS ${VELKOR_FOOTPRINT_LD})
  set(map ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.map)
  target_link_options(${name} PRIVATE
      -nostartfiles
      -T${VELKOR_FOOTPRINT_LD}
      -Wl,-Map=${map}
      -Wl,--cref
      # The platform layer is not part of this link: its calls stay
      # undefined and are listed in the report.
      -Wl,--unresolved-symbols=ignore-all)
  set(report_args --elf $<TARGET_FILE:${name}> --map ${map} --tool-prefix arm-none-eabi-)
  foreach(dir IN LISTS ARG_STACK_DIRS)
    list(APPEND report_args --stack-dir ${dir})
  endforeach()
  list(APPEND report_args --stack-dir ${CMAKE_BINARY_DIR}/CMakeFiles/velkor_ezr32lg_board.dir)
  string(REPLACE ";" "\n" report_args_text "${report_args}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${name}.args CONTENT "${report_args_text}\n")
  set(${name}_REPORT_ARGS ${report_args} PARENT_SCOPE)
endfunction()

# The firmware program: every module but the alternative controller.
set(VELKOR_FIRMWARE_STACK_DIRS "")
foreach(module IN LISTS VELKOR_FIRMWARE_PROGRAM_MODULES)
  list(APPEND VELKOR_FIRMWARE_STACK_DIRS ${CMAKE_BINARY_DIR}/CMakeFiles/fw_${module}.dir)
endforeach()
velkor_footprint_image(velkor-footprint SOURCES ${VELKOR_FIRMWARE_OBJECTS}
                       STACK_DIRS ${VELKOR_FIRMWARE_STACK_DIRS})

# Probe images: each holds one thing the checks must reject (heap use,
# exceptions and RTTI, recursion, a dynamic frame). The tests run the
# checks on them and expect the rejection.
set(VELKOR_PROBE_DIR ${CMAKE_SOURCE_DIR}/tests/target/probes)
foreach(probe heap exceptions_rtti recursion dynamic_frame)
  file(GLOB probe_source ${VELKOR_PROBE_DIR}/probe_${probe}.c*)
  add_library(velkor_probe_${probe} OBJECT ${probe_source})
  target_compile_options(velkor_probe_${probe} PRIVATE -fstack-usage -fcallgraph-info=su)
  velkor_footprint_image(velkor-probe-${probe} SOURCES $<TARGET_OBJECTS:velkor_probe_${probe}>
                         STACK_DIRS ${CMAKE_BINARY_DIR}/CMakeFiles/velkor_probe_${probe}.dir)
endforeach()
target_compile_options(velkor_probe_exceptions_rtti PRIVATE -fexceptions -frtti)

# ---------------------------------------------------------------------------
# The platform layer of the chip: register-level drivers for every platform
# call the firmware makes, and the transceiver driver's command layer,
# whose two sources are shared with the simulation backend (they reach the
# hardware only through ezradio_hal.h).
set(VELKOR_EZR32LG_PLATFORM_SOURCES
    ${VELKOR_EZR32LG_DIR}/adc.c
    ${VELKOR_EZR32LG_DIR}/chip.c
    ${VELKOR_EZR32LG_DIR}/cmu.c
    ${VELKOR_EZR32LG_DIR}/core.c
    ${VELKOR_EZR32LG_DIR}/emu.c
    ${VELKOR_EZR32LG_DIR}/ezradio_hal.c
    ${VELKOR_EZR32LG_DIR}/gpio.c
    ${VELKOR_EZR32LG_DIR}/gpiointerrupt.c
    ${VELKOR_EZR32LG_DIR}/i2c.cpp
    ${VELKOR_EZR32LG_DIR}/prs.c
    ${VELKOR_EZR32LG_DIR}/retargetserial.c
    ${VELKOR_EZR32LG_DIR}/rtcdriver.c
    ${VELKOR_EZR32LG_DIR}/trace.c
    ${VELKOR_EZR32LG_DIR}/ustimer.c
    ${CMAKE_SOURCE_DIR}/platform/common/ezradio_api_lib.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/ezradio_comm.cpp)
add_library(velkor_ezr32lg_platform OBJECT ${VELKOR_EZR32LG_PLATFORM_SOURCES})
target_include_directories(velkor_ezr32lg_platform PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                           ${CMAKE_SOURCE_DIR}/platform/common ${VELKOR_EZR32LG_DIR})
target_compile_options(velkor_ezr32lg_platform PRIVATE ${VELKOR_FIRMWARE_WARNINGS}
                       -fstack-usage -fcallgraph-info=su)

# The firmware image: everything the footprint link has, the platform layer
# besides, and the base addresses of the drivers' register blocks
# (ezr32lg_registers.ld, read by the linker beside the memory map). No
# symbol may stay undefined.
set(VELKOR_REGISTERS_LD ${VELKOR_EZR32LG_DIR}/ezr32lg_registers.ld)

# velkor_chip_image(NAME OBJECTS...): NAME.elf for the chip from the
# firmware objects given, the chip support and the platform layer, with
# NAME.map, NAME.hex and NAME.bin beside it.
function(velkor_chip_image name)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:velkor_ezr32lg_board>
                 $<TARGET_OBJECTS:velkor_ezr32lg_platform>)
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINKER_LANGUAGE CXX
                        LINK_DEPENDS "${VELKOR_FOOTPRINT_LD};${VELKOR_REGISTERS_LD}")
  target_link_options(${name} PRIVATE
      -nostartfiles
      -T${VELKOR_FOOTPRINT_LD}
      ${VELKOR_REGISTERS_LD}
      -Wl,-Map=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.map
      -Wl,--cref)
  add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}>
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.hex
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}>
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.bin
      BYPRODUCTS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.hex
                 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.bin
      VERBATIM)
endfunction()

velkor_chip_image(velkor ${VELKOR_FIRMWARE_OBJECTS})
set(VELKOR_IMAGE_MAP ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/velkor.map)

# The images of other nodes: the program's modules compiled again with
# that node's identifiers, linked as velkor-node<ID>.elf; the target
# node-images builds them all. Unless VELKOR_NODE_IMAGES names them, node 1
# sending to 2 (the same bytes as velkor.elf, which the tests check) and
# node 2 sending to 1 (a pair of nodes that address each other) are built
# too.
set(VELKOR_NODE_IMAGE_PAIRS ${VELKOR_NODE_IMAGES})
foreach(default 1:2 2:1)
  string(REGEX REPLACE ":.*" "" default_id ${default})
  set(named FALSE)
  foreach(pair IN LISTS VELKOR_NODE_IMAGES)
    if(pair MATCHES "^${default_id}:")
      set(named TRUE)
    endif()
  endforeach()
  if(NOT named)
    list(APPEND VELKOR_NODE_IMAGE_PAIRS ${default})
  endif()
endforeach()
add_custom_target(node-images)
set(VELKOR_NODE_IDS_SEEN "")
foreach(pair IN LISTS VELKOR_NODE_IMAGE_PAIRS)
  if(NOT pair MATCHES "^([0-9]+):([0-9]+)$")
    message(FATAL_ERROR "VELKOR_NODE_IMAGES: '${pair}' is not ID:DEST (\"3:2;4:2\")")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(dest ${CMAKE_MATCH_2})
  if(id IN_LIST VELKOR_NODE_IDS_SEEN)
    message(FATAL_ERROR "VELKOR_NODE_IMAGES: node ${id} is given twice")
  endif()
  list(APPEND VELKOR_NODE_IDS_SEEN ${id})
  velkor_node_definitions(definitions ${id} ${dest})
  set(objects "")
  foreach(entry IN LISTS VELKOR_FIRMWARE_MODULES)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 module)
    list(GET parts 1 source)
    if(NOT module IN_LIST VELKOR_FIRMWARE_PROGRAM_MODULES)
      continue()
    endif()
    add_library(fwnode${id}_${module} OBJECT ${CMAKE_SOURCE_DIR}/${source})
    target_include_directories(fwnode${id}_${module} PRIVATE ${VELKOR_FIRMWARE_INCLUDES})
    target_compile_options(fwnode${id}_${module} PRIVATE ${VELKOR_FIRMWARE_WARNINGS})
    # Always spelled out (node 1 too), so that the ID:DEST given is the one
    # built, whatever VELKOR_NODE_ID says for velkor.elf.
    target_compile_definitions(fwnode${id}_${module} PRIVATE NODE_ID=${id}U SINK_ID=${dest}U)
    list(APPEND objects $<TARGET_OBJECTS:fwnode${id}_${module}>)
  endforeach()
  velkor_chip_image(velkor-node${id} ${objects})
  add_dependencies(node-images velkor-node${id})
endforeach()

set(velkor_REPORT_ARGS --elf $<TARGET_FILE:velkor> --map ${VELKOR_IMAGE_MAP}
    --tool-prefix arm-none-eabi- --complete-image)
foreach(dir IN LISTS VELKOR_FIRMWARE_STACK_DIRS)
  list(APPEND velkor_REPORT_ARGS --stack-dir ${dir})
endforeach()
list(APPEND velkor_REPORT_ARGS
     --stack-dir ${CMAKE_BINARY_DIR}/CMakeFiles/velkor_ezr32lg_board.dir
     --stack-dir ${CMAKE_BINARY_DIR}/CMakeFiles/velkor_ezr32lg_platform.dir)
string(REPLACE ";" "\n" velkor_report_args_text "${velkor_REPORT_ARGS}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velkor.args CONTENT "${velkor_report_args_text}\n")

# The part's register description for debugger front ends (CMSIS-SVD),
# from the register table, beside the image.
set(VELKOR_SVD ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/EZR32LG330F256R60.svd)
add_custom_command(
    OUTPUT ${VELKOR_SVD}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_svd.py
            --registers ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-registers.csv
            --interrupts ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-interrupts.csv
            --output ${VELKOR_SVD}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_svd.py
            ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-registers.csv
            ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-interrupts.csv
    COMMENT "Generating EZR32LG330F256R60.svd from the register facts"
    VERBATIM)
add_custom_target(velkor-svd ALL DEPENDS ${VELKOR_SVD})

add_custom_target(size-report
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/size_report.py
            ${velkor-footprint_REPORT_ARGS}
            --output ${CMAKE_BINARY_DIR}/velkor-footprint.report.txt
    COMMAND ${CMAKE_COMMAND} -E echo ""
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/size_report.py
            ${velkor_REPORT_ARGS}
            --output ${CMAKE_BINARY_DIR}/velkor.report.txt
    DEPENDS velkor-footprint velkor
    USES_TERMINAL
    VERBATIM)

add_subdirectory(${VELKOR_QEMU_DIR} ${CMAKE_BINARY_DIR}/qemu)
