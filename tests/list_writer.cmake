# The list writer: reference resolution, and LIST.TXT written on real files in a temporary directory.
tovanel_test(list_writer_test
  SOURCES list_writer_test.cpp
  LIBS tovanel_list_writer
  LABELS core)

# Replacing a file through a new version beside it, for work.html and LIST.TXT alike.
tovanel_test(replacing_file_test
  SOURCES replacing_file_test.cpp
  LIBS tovanel_files
  LABELS core)
