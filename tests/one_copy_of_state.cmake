# Fails when BINARY defines any function or object of files:: or trace::, the program's layers that
# keep state (the held versions of replaced files, the run's trace): a second copy of them in a
# binary the program loads or starts holds state of its own, which the program's copy never sees.
# MUST_HAVE, a symbol the binary must define, keeps a stripped file from passing for a clean one.
#   cmake -DBINARY=... -DMUST_HAVE=... -P one_copy_of_state.cmake
execute_process(COMMAND nm -C --defined-only "${BINARY}"
  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm cannot read ${BINARY}: ${errors}")
endif()
string(FIND "${symbols}" "${MUST_HAVE}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${BINARY} defines no ${MUST_HAVE}: its symbols were stripped, nothing to check")
endif()
string(REGEX MATCHALL "[^\n]*[ :<,(](files|trace)::[^\n]*" stateful "${symbols}")
if(stateful)
  list(JOIN stateful "\n" lines)
  message(FATAL_ERROR "${BINARY} holds a copy of the program's stateful layers:\n${lines}")
endif()
message(STATUS "${BINARY}: no symbol of files:: or trace::")
