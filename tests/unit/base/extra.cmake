# The heap trimmer once more in an executable linked with jemalloc, as zentu is: the trimmer
# asks that allocator, not the C library's, to give memory back.
if(ZENTU_JEMALLOC)
  add_executable(unit_heap_trim_jemalloc ${dir}/heap_trim_test.cc)
  target_link_libraries(unit_heap_trim_jemalloc PRIVATE zentu_base zentu_alloc GTest::gtest_main)
  gtest_discover_tests(unit_heap_trim_jemalloc TEST_PREFIX "base.jemalloc." PROPERTIES LABELS "unit" DISCOVERY_TIMEOUT 60)
endif()
