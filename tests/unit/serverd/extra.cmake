# The packaged example configuration is read from the source tree.
add_library(serverd_test_paths INTERFACE)
target_compile_definitions(serverd_test_paths INTERFACE ZENTU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set(UNIT_EXTRA_LIBS serverd_test_paths)
