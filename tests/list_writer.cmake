# The list writer: reference resolution, and LIST.TXT written on real files in a temporary directory.
tovanel_test(list_writer_test
  SOURCES list_writer_test.cpp
  LIBS tovanel_list_writer
  LABELS core)
