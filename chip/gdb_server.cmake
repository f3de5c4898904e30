# The GDB remote-protocol server of the virtual chip: a library of its own,
# so that its tests drive it against a fake target.
add_library(velkor_gdb_server STATIC ${CMAKE_CURRENT_LIST_DIR}/gdb_server.cpp)
target_include_directories(velkor_gdb_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(velkor_gdb_server PRIVATE ${VELKOR_WARNINGS} -Wconversion -Wsign-conversion)
