# Golden transcripts: whole runs of the node compared byte for byte with the
# files under tests/golden/<name>/. After an intended change of behaviour,
# regenerate them with:  cmake --build --preset host --target update-golden
set(VELKOR_GOLDEN_DIR ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(update-golden)

# velkor_golden(NAME PROGRAM ARGS...): the program writes its transcript
# into the directory that stands in ARGS as @OUT@.
function(velkor_golden name program)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/golden-output/${name})
  foreach(mode check update)
    # The arguments travel to the script joined by "|".
    string(REPLACE "@OUT@" "${out}-${mode}" args "${ARGN}")
    string(REPLACE ";" "|" args "${args}")
    set(script_args -DPROGRAM=$<TARGET_FILE:${program}> "-DARGS=${args}" -DOUT=${out}-${mode}
        -DGOLDEN=${VELKOR_GOLDEN_DIR}/${name} "-DFILES=console.log|passes.csv"
        -DMODE=${mode} -P ${VELKOR_GOLDEN_DIR}/golden.cmake)
    if(mode STREQUAL "check")
      add_test(NAME golden_${name} COMMAND ${CMAKE_COMMAND} ${script_args})
      set_tests_properties(golden_${name} PROPERTIES LABELS golden)
    else()
      add_custom_target(update-golden-${name} COMMAND ${CMAKE_COMMAND} ${script_args}
                        DEPENDS ${program} VERBATIM)
      add_dependencies(update-golden update-golden-${name})
    endif()
  endforeach()
endfunction()

if(TARGET velkor-sim)
  # A full simulated day of the default scenario.
  velkor_golden(default velkor-sim --builtin default --out @OUT@)
  # Two hours with the SYNC slot every 30 minutes.
  velkor_golden(sync_slot velkor-sim --scenario ${CMAKE_SOURCE_DIR}/tests/scenario/sync_slot.toml
                --out @OUT@)
endif()
# The pass logic under the scripted controller (tests/scenario): readings
# kept at duty cycle 4, passes without energy.
velkor_golden(pass_logic pass_logic_node @OUT@)
