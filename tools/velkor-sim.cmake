# velkor-sim: the firmware in the simulated world, run from a scenario.
if(TARGET tomlplusplus::tomlplusplus AND CLI11_FOUND)
  velkor_host_program(velkor-sim SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/velkor_sim.cpp
                      LIBS velkor_front_end)
  # CLI11's string splitting, once inlined, trips GCC's null-dereference
  # analysis (a false positive inside the library's headers).
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/velkor_sim.cpp
                              PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
else()
  message(WARNING "velkor-sim needs toml++ and CLI11 (tools/install-deps.sh)")
endif()
