# The loopback plumbing shared by the multiplexer's tests (and compiled into its benchmark).
add_library(yamux_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback.cc)
target_link_libraries(yamux_test_support PUBLIC zentu_asio_pch)
set(UNIT_EXTRA_LIBS yamux_test_support)
