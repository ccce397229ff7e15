tovanel_test(address_split_test SOURCES address_split_test.cpp LIBS tovanel_core LABELS core)
