# velkor-study: many velkor-sim runs as one study, on every core or as a
# Slurm job array, merged into one table and one plot.
if(CLI11_FOUND)
  add_executable(velkor-study ${CMAKE_CURRENT_LIST_DIR}/velkor_study.cpp)
  target_link_libraries(velkor-study PRIVATE velkor_world CLI11::CLI11)
  target_compile_options(velkor-study PRIVATE ${VELKOR_WARNINGS})
  # CLI11's string splitting, once inlined, trips GCC's null-dereference
  # analysis (a false positive inside the library's headers).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/velkor_study.cpp
                              PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
  # The study starts velkor-sim from beside itself.
  if(TARGET velkor-sim)
    add_dependencies(velkor-study velkor-sim)
  endif()
  # And velkor-chip beside it, for --engine chip.
  if(TARGET velkor-chip)
    add_dependencies(velkor-study velkor-chip)
  endif()
endif()
