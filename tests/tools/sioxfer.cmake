# The transfer tool: the protocol component from the command line, built with the tests and
# installed nowhere.
add_executable(sioxfer ${CMAKE_CURRENT_LIST_DIR}/sioxfer.cpp)
target_link_libraries(sioxfer PRIVATE kvx_serial kvx_warnings)

# Against lrzsz, Kermit and cat through the line simulator, one test a case so that they run
# side by side, started early as each takes seconds of line time; skipped when a peer is not
# installed.
foreach(case xmodem ymodem zmodem kermit-g kermit-c ascii refused silent hangup)
  add_test(NAME sioxfer_acceptance_${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sioxfer_test.sh $<TARGET_FILE:sioxfer> $<TARGET_FILE:linesim> ${case})
  set_tests_properties(sioxfer_acceptance_${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 100)
endforeach()
