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

# The random-fault campaign on a fixed set of seeds, small files, four runs at a time: each
# engine and variant against itself and its real peers, with faults of every kind, the side of
# ours hanging up (150 345 466 528 377 244), a stray reply byte (230), a spurious ACK (2345), a
# YMODEM-G header lost (464 2964; 46, an empty file whose receiver cancels as the end goes
# out; 40252, the first header from sb lost before its end), noise to C-Kermit (172) and a Kermit packet refused past its resends (20425) among
# them. A bound of 60 s a run, with no idle time-out of sioxfer's, stands for "ends": these
# faults need no time-out of the engines' own. Skipped when a peer is not installed.
# `fault_campaign.sh --help` tells how to run a long campaign.
add_test(NAME sioxfer_fault_campaign
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fault_campaign.sh $<TARGET_FILE:sioxfer> $<TARGET_FILE:linesim>
                 --seeds 150,345,466,528,377,244,230,2345,464,2964,46,40252,224,286,172,20425,22,9,11,3,62,7,84,4,10,6,49,764,21
                 --max-kb 16 --jobs 4 --bound 60 --idle 0)
# The time-out only stops a campaign gone wrong: with every run at its bound it would take
# about seven minutes. Being long, it starts early.
set_tests_properties(sioxfer_fault_campaign PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 300)
