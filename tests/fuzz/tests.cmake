# Fuzz harnesses. Each harness is one source with LLVMFuzzerTestOneInput:
#  - built with any compiler against replay_main.cpp, which runs the inputs
#    of its committed corpus (tests/fuzz/corpus/<harness>/) as a test;
#  - with VELKOR_FUZZ (preset fuzz, clang) also linked with libFuzzer as
#    fuzz_<harness>, for `make fuzz`.
set(VELKOR_FUZZ_HARNESSES scenario_loader firmware transceiver radio_layer sensor_driver)
set(VELKOR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(velkor_fuzz_program name harness)
  velkor_host_program(${name} SOURCES ${VELKOR_FUZZ_DIR}/${harness}.cpp
      ${VELKOR_FUZZ_DIR}/fresh_process.cpp ${VELKOR_FUZZ_DIR}/run_invariants.cpp
      ${CMAKE_SOURCE_DIR}/tests/scenario/run_output.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${VELKOR_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/tests/scenario)
  target_compile_definitions(${name} PRIVATE VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # GCC 12's link-time passes take the harnesses' byte vectors (built from
  # the input and grown) for a delete at an offset into the block; the
  # sanitizer build, which frees every one of them, finds no such free.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -Wno-free-nonheap-object)
  endif()
endfunction()

foreach(harness IN LISTS VELKOR_FUZZ_HARNESSES)
  velkor_fuzz_program(fuzz_replay_${harness} ${harness} ${VELKOR_FUZZ_DIR}/replay_main.cpp)
  add_test(NAME fuzz_replay.${harness}
           COMMAND fuzz_replay_${harness} ${VELKOR_FUZZ_DIR}/corpus/${harness})
  set_tests_properties(fuzz_replay.${harness} PROPERTIES LABELS fuzz)
  if(VELKOR_FUZZ)
    velkor_fuzz_program(fuzz_${harness} ${harness})
    target_link_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()

# The soak: random valid scenarios through velkor-sim, every run checked
# (make soak runs it long on the sanitizer build; this short one runs in
# make test).
if(TARGET velkor-sim)
  add_executable(velkor-soak ${VELKOR_FUZZ_DIR}/soak.cpp ${VELKOR_FUZZ_DIR}/run_invariants.cpp
                 ${CMAKE_SOURCE_DIR}/tests/scenario/run_output.cpp)
  target_include_directories(velkor-soak PRIVATE ${VELKOR_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/tests/scenario)
  target_link_libraries(velkor-soak PRIVATE velkor_world)
  target_compile_options(velkor-soak PRIVATE ${VELKOR_WARNINGS})
  target_compile_definitions(velkor-soak PRIVATE VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(velkor-soak velkor-sim)
  add_test(NAME soak.short
           COMMAND velkor-soak --sim $<TARGET_FILE:velkor-sim> --runs 12 --days 1 --jobs 2 --seed 13
                   --keep ${CMAKE_CURRENT_BINARY_DIR}/soak-violations
                   --work ${CMAKE_CURRENT_BINARY_DIR}/soak-work)
  set_tests_properties(soak.short PROPERTIES LABELS "fuzz;soak")
endif()

# The run checks themselves.
add_executable(test_run_invariants ${VELKOR_FUZZ_DIR}/test_run_invariants.cpp
               ${VELKOR_FUZZ_DIR}/run_invariants.cpp ${CMAKE_SOURCE_DIR}/tests/scenario/run_output.cpp)
target_include_directories(test_run_invariants PRIVATE ${VELKOR_FUZZ_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/scenario)
target_link_libraries(test_run_invariants PRIVATE velkor_world GTest::gtest GTest::gtest_main)
target_compile_options(test_run_invariants PRIVATE ${VELKOR_WARNINGS})
target_compile_definitions(test_run_invariants PRIVATE VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(test_run_invariants DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS fuzz)
