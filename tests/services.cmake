# The form runtime and the window operations: conversions, and real widgets driven with Qt Test.
tovanel_test(cp932_test SOURCES cp932_test.cpp LIBS tovanel_services LABELS core)
tovanel_test(mainform_test SOURCES mainform_test.cpp
  LIBS tovanel_services tovanel_shell Qt6::Test LABELS window)
tovanel_test(form_runtime_test SOURCES form_runtime_test.cpp
  LIBS tovanel_services Qt6::Test LABELS window)
# What screen readers are told about the main window and the progress window.
tovanel_test(accessibility_test SOURCES accessibility_test.cpp
  LIBS tovanel_services tovanel_shell Qt6::Test LABELS window)
