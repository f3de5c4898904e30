# The energy model and the duty-cycle controller against an independent
# float32 model of both (energy_controller_reference.py), bit for bit over a
# year of one-minute cycles: the main cycle's coupling, and a store driven
# empty and full again from outside. Each planted mistake of the reference
# must make the comparison fail within the same run.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
velkor_host_program(energy_controller_trace
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/energy_controller_trace.cpp)
target_include_directories(energy_controller_trace PRIVATE ${CMAKE_SOURCE_DIR}/src)

set(VELKOR_YEAR_OF_CYCLES 525600)
set(VELKOR_REFERENCE ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/energy_controller_reference.py
    $<TARGET_FILE:energy_controller_trace>)
foreach(mode closed drain)
  add_test(NAME energy_controller_reference_${mode}
           COMMAND ${VELKOR_REFERENCE} ${mode} ${VELKOR_YEAR_OF_CYCLES})
  set_tests_properties(energy_controller_reference_${mode} PROPERTIES LABELS reference
                       TIMEOUT 600 PASS_REGULAR_EXPRESSION "525600 cycles equal to the bit")
endforeach()
# Which run shows which mistake: the controller's in the coupled run; the
# harvest product and the order of the scaling change no bit there in a
# year (the store never runs low), but do from an empty store on.
foreach(planted IN ITEMS closed:feature-unclamped closed:step-single drain:harvest-single
                         drain:divide-first)
  string(REPLACE ":" ";" parts ${planted})
  list(GET parts 0 mode)
  list(GET parts 1 mutant)
  add_test(NAME energy_controller_reference_sees_${mode}_${mutant}
           COMMAND ${VELKOR_REFERENCE} ${mode} ${VELKOR_YEAR_OF_CYCLES} --mutant ${mutant})
  set_tests_properties(energy_controller_reference_sees_${mode}_${mutant} PROPERTIES
                       LABELS reference TIMEOUT 600
                       PASS_REGULAR_EXPRESSION "^cycle [0-9]+: [a-z_0-9]+ is [0-9a-f]+ in the firmware")
endforeach()
