# The GDB server: its protocol against a fake target, over the loopback.
add_executable(test_gdb_server ${CMAKE_CURRENT_LIST_DIR}/test_gdb_server.cpp)
target_link_libraries(test_gdb_server PRIVATE velkor_gdb_server GTest::gtest GTest::gtest_main)
target_compile_options(test_gdb_server PRIVATE ${VELKOR_WARNINGS})
gtest_discover_tests(test_gdb_server DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS chip)
