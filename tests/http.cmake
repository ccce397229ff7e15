# The HTTP client against real servers on 127.0.0.1.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Local test servers (cpp-httplib over http and https, and raw sockets) and a test certificate
# authority, for any test that needs them: LIBS tovanel_test_http_server,
# #include "tests/support/local_http_server.h". Every file that includes cpp-httplib must see the
# same TLS setting, so it belongs to the library's interface.
add_library(tovanel_test_http_server STATIC support/local_http_server.cpp)
target_include_directories(tovanel_test_http_server PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(tovanel_test_http_server PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(tovanel_test_http_server
  PUBLIC PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

tovanel_test(http_client_test
  SOURCES http_client_test.cpp
  LIBS tovanel_http tovanel_listgen tovanel_test_http_server ZLIB::ZLIB
  LABELS network)
