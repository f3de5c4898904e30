# The chip's register facts: the in-repository copy against the shared
# table, the generated lookups, the generator's refusals, and the platform
# headers against the table.
# Registered in the plain and the sanitizer build alike.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(VELKOR_SHARED_CHIP_DIR ${CMAKE_SOURCE_DIR}/../shared/chip)

add_executable(test_register_facts ${CMAKE_CURRENT_LIST_DIR}/test_register_facts.cpp)
target_compile_definitions(test_register_facts PRIVATE
    VELKOR_SHARED_CHIP_DIR="${VELKOR_SHARED_CHIP_DIR}"
    VELKOR_REPO_FACTS_DIR="${CMAKE_SOURCE_DIR}/chip/facts")
target_compile_options(test_register_facts PRIVATE ${VELKOR_WARNINGS})
target_link_libraries(test_register_facts PRIVATE ezr32lg_register_table GTest::gtest
                      GTest::gtest_main)
gtest_discover_tests(test_register_facts DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS target)

# The platform headers' register records and constants against the table.
add_executable(test_register_headers ${CMAKE_CURRENT_LIST_DIR}/test_register_headers.cpp)
target_include_directories(test_register_headers PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                           ${CMAKE_SOURCE_DIR}/platform/ezr32lg)
target_compile_definitions(test_register_headers PRIVATE
    VELKOR_EZR32LG_LINKER_SCRIPT="${CMAKE_SOURCE_DIR}/platform/ezr32lg/ezr32lg330f256.ld"
    VELKOR_EZR32LG_REGISTERS_SCRIPT="${CMAKE_SOURCE_DIR}/platform/ezr32lg/ezr32lg_registers.ld")
target_compile_options(test_register_headers PRIVATE ${VELKOR_WARNINGS})
target_link_libraries(test_register_headers PRIVATE ezr32lg_register_table GTest::gtest
                      GTest::gtest_main)
gtest_discover_tests(test_register_headers DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS target)

# Every register constant of those headers is named by a case of that test
# (or listed as a fact the table does not hold), and the check rejects one
# that is not.
set(VELKOR_CONSTANT_HEADERS ${CMAKE_SOURCE_DIR}/platform/include/em_device.h
    ${CMAKE_SOURCE_DIR}/platform/include/em_prs.h
    ${CMAKE_SOURCE_DIR}/platform/ezr32lg/ezr32lg_registers.h)
set(VELKOR_CONSTANT_CHECK ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_constants_checked.py
    --test ${CMAKE_CURRENT_LIST_DIR}/test_register_headers.cpp)
add_test(NAME register_constants_all_checked
         COMMAND ${VELKOR_CONSTANT_CHECK} ${VELKOR_CONSTANT_HEADERS})
add_test(NAME register_constants_check_rejects_unchecked
         COMMAND ${VELKOR_CONSTANT_CHECK} ${CMAKE_CURRENT_LIST_DIR}/probe_unchecked_constant.h)
set_tests_properties(register_constants_all_checked PROPERTIES LABELS target)
set_tests_properties(register_constants_check_rejects_unchecked PROPERTIES LABELS target
    PASS_REGULAR_EXPRESSION "FAIL: PROBE_UNCHECKED_FLAG \\(.*probe_unchecked_constant.h\\) is checked")

# The generator refuses tables with inconsistent facts.
add_test(NAME register_table_generator_refuses_faults
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_generator_refusals.py
                 ${CMAKE_SOURCE_DIR}/tools/gen_register_table.py)
set_tests_properties(register_table_generator_refuses_faults PROPERTIES LABELS target)

# The SVD file beside the image (make arm), read with another parser than
# its generator's, holds the table's facts, all of them and no other; the
# check reports a tampered copy.
set(VELKOR_SVD_CHECK ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_svd.py
    --svd ${CMAKE_SOURCE_DIR}/build/arm/bin/EZR32LG330F256R60.svd
    --registers ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-registers.csv
    --interrupts ${CMAKE_SOURCE_DIR}/chip/facts/ezr32lg-interrupts.csv)
add_test(NAME svd_matches_the_register_table COMMAND ${VELKOR_SVD_CHECK})
add_test(NAME svd_check_reports_a_tampered_copy COMMAND ${VELKOR_SVD_CHECK} --tamper)
set_tests_properties(svd_matches_the_register_table svd_check_reports_a_tampered_copy
                     PROPERTIES LABELS target)
set_tests_properties(svd_check_reports_a_tampered_copy PROPERTIES
    PASS_REGULAR_EXPRESSION "FAIL: in the SVD, not in the table: \\('register'.*FAIL: in the SVD, not in the table: \\('value'")
