# The feed reader's sources compiled once more with AddressSanitizer and UBSan, driven by
# mutated feeds (about 30 s under ctest).
set(podcast_reader_sources rss_parser.cpp feed_encoding.cpp feed_dates.cpp text.cpp feed_answer.cpp records.cpp)
list(TRANSFORM podcast_reader_sources PREPEND ${PROJECT_SOURCE_DIR}/src/podcasts/)
add_executable(test_podcast_mutation ${CMAKE_CURRENT_LIST_DIR}/mutation_test.cpp ${podcast_reader_sources})
set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# Optimised like the library itself (the tests here are otherwise built at -Og).
target_compile_options(test_podcast_mutation PRIVATE -O1)
target_compile_options(test_podcast_mutation PRIVATE ${sanitizers})
# One unit with the test: the reader's sources share their headers like the library's own units.
wavecask_unity_tests(test_podcast_mutation)
target_link_options(test_podcast_mutation PRIVATE ${sanitizers})
target_include_directories(test_podcast_mutation PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(test_podcast_mutation PRIVATE wc_core Boost::url PkgConfig::RE2 ICU::uc GTest::gtest_main)
add_test(NAME podcast_feed_mutation COMMAND test_podcast_mutation)
set_tests_properties(podcast_feed_mutation PROPERTIES TIMEOUT 300 LABELS sanitizers
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
