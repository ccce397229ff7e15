# Release quality: the built program on a real X server, and the built Debian package.

# Xvfb + xcb platform + xdotool, not the offscreen platform: the window as a person meets it.
# Xlib sends the window manager's close message (its headers come with Qt's development
# packages); the page comes from the shared local server (http.cmake).
find_package(X11 REQUIRED)
tovanel_test(x11_e2e_test
  SOURCES x11_e2e_test.cpp
  LIBS X11::X11 tovanel_test_http_server
  LABELS x11)
target_compile_definitions(x11_e2e_test PRIVATE TOVANEL_BINARY="$<TARGET_FILE:tovanel>")
add_dependencies(x11_e2e_test tovanel)

add_test(NAME package_deb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 180)
