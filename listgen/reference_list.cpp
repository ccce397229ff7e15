/*
 * Holds the shared count, zero at start; 16 bits suffice for 10001 entries.
 */
#include "listgen/reference_list.h"

std::int16_t entryCount = 0;
