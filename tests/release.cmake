# Release quality: the built program on a real X server, and the built Debian package.

# Real programs run as children of a test (the built tovanel, Xvfb, xdotool, openbox):
# LIBS tovanel_test_child_process, #include "tests/support/child_process.h".
add_library(tovanel_test_child_process STATIC support/child_process.cpp)
target_include_directories(tovanel_test_child_process PUBLIC ${PROJECT_SOURCE_DIR})

# Xvfb + xcb platform + xdotool, not the offscreen platform: the window as a person meets it.
# Xlib sends the window manager's close message (its headers come with Qt's development
# packages); the page comes from the shared local server (http.cmake).
find_package(X11 REQUIRED)
tovanel_test(x11_e2e_test
  SOURCES x11_e2e_test.cpp
  LIBS X11::X11 tovanel_test_http_server tovanel_test_child_process
  LABELS x11)
target_compile_definitions(x11_e2e_test PRIVATE TOVANEL_BINARY="$<TARGET_FILE:tovanel>")
add_dependencies(x11_e2e_test tovanel)

# The program's start on a terminal: its command line, and its end with no display to open a
# window on.
tovanel_test(program_start_test
  SOURCES program_start_test.cpp
  LIBS tovanel_services tovanel_test_child_process
  LABELS program)
target_compile_definitions(program_start_test PRIVATE TOVANEL_BINARY="$<TARGET_FILE:tovanel>")
add_dependencies(program_start_test tovanel)

add_test(NAME package_deb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 180)
