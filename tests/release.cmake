# The Debian packages, built from this tree as Debian builds them (scripts/build-package.sh), then
# checked and installed for the package's own test; it builds the program once more, without the
# test suite.
add_test(NAME package_deb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 900)
