# The gapless tag readers compiled once more with AddressSanitizer and UBSan, driven by mutated
# containers (a few seconds under ctest; WAVECASK_FUZZ_SECONDS=600 for a long run by hand).
add_executable(test_gapless_mutation ${CMAKE_CURRENT_LIST_DIR}/mutation_test.cpp
               ${PROJECT_SOURCE_DIR}/src/automix/container_tags.cpp)
set(gapless_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_compile_options(test_gapless_mutation PRIVATE -O1 ${gapless_sanitizers})
target_link_options(test_gapless_mutation PRIVATE ${gapless_sanitizers})
target_include_directories(test_gapless_mutation PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_gapless_mutation PRIVATE GTest::gtest_main)
add_test(NAME gapless_tag_mutation COMMAND test_gapless_mutation)
set_tests_properties(gapless_tag_mutation PROPERTIES TIMEOUT 300 LABELS sanitizers
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
