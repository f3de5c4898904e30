# Static analysis of the firmware (clang-tidy with .clang-tidy, cppcheck):
# any finding fails the test. Needs the compile database of this build.
if(CMAKE_EXPORT_COMPILE_COMMANDS AND NOT VELKOR_SANITIZE)
  add_test(NAME firmware_lint
           COMMAND bash ${CMAKE_SOURCE_DIR}/tools/lint.sh ${CMAKE_BINARY_DIR}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(firmware_lint PROPERTIES LABELS lint TIMEOUT 600)
endif()
