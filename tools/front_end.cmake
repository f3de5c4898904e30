# The command line shared by the engines (velkor-sim, velkor-sim-lqt,
# velkor-chip): options, messages, outputs, signals, exit statuses.
if(TARGET tomlplusplus::tomlplusplus AND CLI11_FOUND)
  add_library(velkor_front_end STATIC ${CMAKE_CURRENT_LIST_DIR}/front_end.cpp)
  target_include_directories(velkor_front_end PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(velkor_front_end PUBLIC velkor_world CLI11::CLI11)
  target_compile_options(velkor_front_end PRIVATE ${VELKOR_WARNINGS})
  # CLI11's string splitting, once inlined, trips GCC's null-dereference
  # analysis (a false positive inside the library's headers).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/front_end.cpp
                              PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
endif()
