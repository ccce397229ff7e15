# Whole runs on the real main window against a server on 127.0.0.1.
tovanel_test(run_e2e_test
  SOURCES run_e2e_test.cpp
  LIBS tovanel_shell tovanel_test_http_server Qt6::Test
  LABELS "window;network")
