# The HTTP client against real servers on 127.0.0.1.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Local test servers (cpp-httplib and raw sockets) for any test that needs one:
# LIBS tovanel_test_http_server, #include "tests/support/local_http_server.h".
add_library(tovanel_test_http_server STATIC support/local_http_server.cpp)
target_include_directories(tovanel_test_http_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tovanel_test_http_server PUBLIC PkgConfig::CPP_HTTPLIB Threads::Threads)

tovanel_test(http_client_test
  SOURCES http_client_test.cpp
  LIBS tovanel_http tovanel_test_http_server ZLIB::ZLIB
  LABELS network)
