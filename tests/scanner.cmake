# The reference scanner: the fast core held against the literal walk (tests/support/scan_oracle),
# and the scan step on a real work.html.
add_library(tovanel_scan_oracle STATIC support/scan_oracle.cpp)
target_link_libraries(tovanel_scan_oracle PUBLIC tovanel_core)
target_include_directories(tovanel_scan_oracle PUBLIC ${PROJECT_SOURCE_DIR})

tovanel_test(reference_scanner_test
  SOURCES reference_scanner_test.cpp
  LIBS tovanel_scan_oracle tovanel_core
  LABELS core)

tovanel_test(scan_page_test
  SOURCES scan_page_test.cpp
  LIBS tovanel_listgen tovanel_shell tovanel_services Qt6::Test
  LABELS window)
