# Cross toolchain for the EZR32LG (Cortex-M3, no FPU) with newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VELKOR_CPU_FLAGS "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
# -g: the ELF carries the debug information GDB needs to show the firmware's
# sources, variables and arguments. It lives in sections that are not loaded
# and does not change the code, so the flashed bytes stay the same.
set(CMAKE_C_FLAGS_INIT "${VELKOR_CPU_FLAGS} -g -ffunction-sections -fdata-sections")
# -Wno-psabi: GCC notes on every std::vector iterator passed by value that
# its ARM calling convention for such arguments changed in GCC 7.1. Every
# object here is built by the one compiler, so the note says nothing about
# this build; it only floods the build log.
set(CMAKE_CXX_FLAGS_INIT
    "${VELKOR_CPU_FLAGS} -g -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -Wno-psabi")
set(CMAKE_ASM_FLAGS_INIT "${VELKOR_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VELKOR_CPU_FLAGS} -specs=nano.specs -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
