# velkor-chip: the flashable image on the register-level virtual chip.
if(TARGET velkor_chip AND TARGET velkor_front_end)
  add_executable(velkor-chip ${CMAKE_CURRENT_SOURCE_DIR}/velkor_chip.cpp)
  target_link_libraries(velkor-chip PRIVATE velkor_chip velkor_gdb_server velkor_front_end)
  target_compile_options(velkor-chip PRIVATE ${VELKOR_WARNINGS} -Wno-null-dereference)
  target_compile_definitions(velkor-chip PRIVATE
      VELKOR_DEFAULT_IMAGE="${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf")
endif()
