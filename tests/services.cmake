# The form runtime and the window operations: conversions, and real widgets driven with Qt Test.
tovanel_test(cp932_test SOURCES cp932_test.cpp LIBS tovanel_services LABELS core)
tovanel_test(mainform_test SOURCES mainform_test.cpp
  LIBS tovanel_services tovanel_shell Qt6::Test LABELS window)
tovanel_test(form_runtime_test SOURCES form_runtime_test.cpp
  LIBS tovanel_services Qt6::Test LABELS window)
tovanel_test(stop_gesture_test SOURCES stop_gesture_test.cpp
  LIBS tovanel_services Qt6::Test LABELS window)

# Signals end the whole process, so a child process runs the program they are sent to.
add_executable(termination_child support/termination_child.cpp)
target_link_libraries(termination_child PRIVATE tovanel_services)
target_include_directories(termination_child PRIVATE ${PROJECT_SOURCE_DIR})
tovanel_test(termination_signal_test SOURCES termination_signal_test.cpp LABELS window)
target_compile_definitions(termination_signal_test
  PRIVATE TERMINATION_CHILD="$<TARGET_FILE:termination_child>")
add_dependencies(termination_signal_test termination_child)

# What screen readers are told about the main window and the progress window.
tovanel_test(accessibility_test SOURCES accessibility_test.cpp
  LIBS tovanel_services tovanel_shell Qt6::Test LABELS window)
