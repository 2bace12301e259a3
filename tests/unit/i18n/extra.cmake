# The catalog test scans the source tree for T("...") keys: the scanner is built as a small
# library, and it carries the source directory to the test.
add_library(i18n_key_scan STATIC ${CMAKE_CURRENT_LIST_DIR}/key_scan.cc)
target_compile_definitions(i18n_key_scan PUBLIC ZENTU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set(UNIT_EXTRA_LIBS i18n_key_scan zentu_cli nlohmann_json::nlohmann_json)
