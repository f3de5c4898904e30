# The chip's register facts: the in-repository copy against the shared
# table, the generated lookups, and the generator's own refusals.
# Registered in the plain and the sanitizer build alike.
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
