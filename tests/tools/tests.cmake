# Tests of the tools around the simulator: the Wireshark dissector, the
# plots and the controller report.
add_executable(pcap_fixture ${CMAKE_CURRENT_LIST_DIR}/pcap_fixture.cpp)
target_compile_options(pcap_fixture PRIVATE ${VELKOR_WARNINGS})

add_test(NAME tools.wireshark_dissector
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_wireshark.sh
                 $<TARGET_FILE:pcap_fixture>
                 ${CMAKE_SOURCE_DIR}/tools/wireshark/velkor.lua
                 ${CMAKE_CURRENT_BINARY_DIR}/wireshark)
set_tests_properties(tools.wireshark_dissector PROPERTIES SKIP_RETURN_CODE 77)

# The simulator's shortcuts give the same bytes as its exact path.
if(TARGET velkor-sim)
  add_test(NAME tools.fast_path_matches_exact
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_exact_path.sh $<TARGET_FILE:velkor-sim>
                   ${CMAKE_CURRENT_BINARY_DIR}/exact-path ${CMAKE_SOURCE_DIR}/tests/scenario)
  set_tests_properties(tools.fast_path_matches_exact PROPERTIES LABELS scenario)
endif()

# frames.pcapng through the simulator's recorder: one frame of each fate.
velkor_host_program(pcapng_fixture SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcapng_fixture.cpp)
add_test(NAME tools.wireshark_pcapng
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_wireshark_pcapng.sh
                 $<TARGET_FILE:pcapng_fixture>
                 ${CMAKE_SOURCE_DIR}/tools/wireshark/velkor.lua
                 ${CMAKE_CURRENT_BINARY_DIR}/wireshark_pcapng)
set_tests_properties(tools.wireshark_pcapng PROPERTIES LABELS tools SKIP_RETURN_CODE 77)

# The controller report runs both controllers in child processes and prints
# every policy side by side; bad arguments are refused.
if(TARGET velkor-report)
  add_test(NAME tools.controller_report
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_report.sh
                   $<TARGET_FILE:velkor-report>)
endif()

# A short run of the default scenario with every instrument on.
velkor_host_program(instrumented_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/instrumented_run.cpp)
add_executable(check_instruments ${CMAKE_CURRENT_LIST_DIR}/check_instruments.cpp)
target_include_directories(check_instruments PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
target_compile_options(check_instruments PRIVATE ${VELKOR_WARNINGS})
add_test(NAME tools.instruments
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_instruments.sh
                 $<TARGET_FILE:instrumented_run> $<TARGET_FILE:check_instruments>
                 ${CMAKE_SOURCE_DIR}/tools/wireshark/velkor.lua
                 ${CMAKE_CURRENT_BINARY_DIR}/instruments)
add_test(NAME tools.plots
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_plots.sh $<TARGET_FILE:instrumented_run>
                 ${CMAKE_SOURCE_DIR}/tools/plot.sh ${CMAKE_CURRENT_BINARY_DIR}/plots)
set_tests_properties(tools.plots PROPERTIES SKIP_RETURN_CODE 77)

# GTKWave reads signals.gtkw (under a virtual X server).
add_test(NAME tools.gtkwave_save
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_gtkwave.sh $<TARGET_FILE:instrumented_run>
                 ${CMAKE_CURRENT_BINARY_DIR}/gtkwave)
set_tests_properties(tools.gtkwave_save PROPERTIES LABELS tools SKIP_RETURN_CODE 77)

# --outputs fst: signals.fst through GTKWave's vcd2fst, the VCD's changes.
add_test(NAME tools.fst
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_fst.sh $<TARGET_FILE:velkor-sim>
                 ${CMAKE_CURRENT_BINARY_DIR}/fst)
set_tests_properties(tools.fst PROPERTIES LABELS tools SKIP_RETURN_CODE 77)

# --live-capture FIFO and --capture-calendar, read by tshark.
add_test(NAME tools.live_capture
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_live_capture.sh $<TARGET_FILE:velkor-sim>
                 ${CMAKE_CURRENT_BINARY_DIR}/live_capture)
set_tests_properties(tools.live_capture PROPERTIES LABELS tools SKIP_RETURN_CODE 77)

# velkor-sim's command line: outputs, the VCD window, --check, warnings,
# counters; SIGINT/SIGTERM leave every file whole; every exit status of the
# table reached by a real invocation.
if(TARGET velkor-sim AND TARGET velkor-sim-lqt AND TARGET velkor-report)
  add_test(NAME tools.sim_command_line
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_sim_cli.sh $<TARGET_FILE:velkor-sim>
                   $<TARGET_FILE:velkor-sim-lqt> ${CMAKE_CURRENT_LIST_DIR}/check_whole_files.py
                   ${CMAKE_CURRENT_BINARY_DIR}/sim-cli)
  add_test(NAME tools.sim_interrupt
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_interrupt.sh $<TARGET_FILE:velkor-sim>
                   ${CMAKE_CURRENT_LIST_DIR}/check_whole_files.py
                   ${CMAKE_CURRENT_BINARY_DIR}/sim-interrupt)
  add_test(NAME tools.exit_status
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_exit_status.sh $<TARGET_FILE:velkor-sim>
                   $<TARGET_FILE:velkor-report> ${CMAKE_CURRENT_BINARY_DIR}/exit-status)
  set_tests_properties(tools.sim_command_line tools.sim_interrupt tools.exit_status
                       PROPERTIES LABELS scenario)
endif()

# velkor-study: a study on this machine's cores, and the same study as a
# job array on a one-node Slurm cluster that the test starts and stops.
if(TARGET velkor-study AND TARGET velkor-sim)
  add_test(NAME tools.study
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_study.sh $<TARGET_FILE:velkor-study>
                   $<TARGET_FILE:velkor-sim> ${CMAKE_CURRENT_BINARY_DIR}/study)
  set_tests_properties(tools.study PROPERTIES LABELS tools)
  add_test(NAME tools.slurm_study
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_slurm_study.sh $<TARGET_FILE:velkor-study>)
  # Skipped only where Slurm or MUNGE is not installed (tools/install-deps.sh
  # installs both).
  set_tests_properties(tools.slurm_study PROPERTIES LABELS "tools;slurm" SKIP_RETURN_CODE 77
                       TIMEOUT 120)
endif()
# A study whose runs write the network's summary: each station's figures as
# columns of study.csv, checked against every run's own network.csv.
if(TARGET velkor-study AND TARGET velkor-sim)
  add_test(NAME tools.network_study
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_network_study.sh $<TARGET_FILE:velkor-study>
                   ${CMAKE_CURRENT_BINARY_DIR}/network-study)
  set_tests_properties(tools.network_study PROPERTIES LABELS tools TIMEOUT 300)
endif()
# The same with networks of real nodes on the chip engine (velkor-node1.elf
# and velkor-node2.elf beside velkor.elf), and the host engine's refusal.
if(TARGET velkor-study AND TARGET velkor-sim AND TARGET velkor-chip)
  add_test(NAME tools.network_study_chip
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_network_study.sh $<TARGET_FILE:velkor-study>
                   ${CMAKE_CURRENT_BINARY_DIR}/network-study-chip chip)
  set_tests_properties(tools.network_study_chip PROPERTIES LABELS "chip;tools" TIMEOUT 600)
endif()

# Every program of the build answers --help with its usage, exit status 0,
# and writes nothing where it was started.
add_test(NAME tools.every_program_answers_help
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_helper_help.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
                 ${CMAKE_CURRENT_BINARY_DIR}/help)
set_tests_properties(tools.every_program_answers_help PROPERTIES LABELS tools TIMEOUT 300)

# Both engines behind one command line: every hostile input gives the same
# status and message from each, and every exit path (the end, a halt, a
# fault, a full disk, images that are not the firmware's) its status; on
# the sanitizer build as well. And SIGINT/SIGTERM on the chip engine, the
# same test as velkor-sim's.
if(TARGET velkor-sim AND TARGET velkor-chip)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(VELKOR_ENGINES_IMAGE ${CMAKE_SOURCE_DIR}/build/arm/bin/velkor.elf)
  add_test(NAME tools.engines_command_line
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_engines_cli.py
                   $<TARGET_FILE:velkor-sim> $<TARGET_FILE:velkor-chip> ${VELKOR_ENGINES_IMAGE}
                   ${CMAKE_CURRENT_LIST_DIR}/elf_patch.py ${CMAKE_CURRENT_BINARY_DIR}/engines-cli)
  add_test(NAME tools.chip_interrupt
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_interrupt.sh $<TARGET_FILE:velkor-chip>
                   ${CMAKE_CURRENT_LIST_DIR}/check_whole_files.py
                   ${CMAKE_CURRENT_BINARY_DIR}/chip-interrupt 0 2 --image ${VELKOR_ENGINES_IMAGE})
  set_tests_properties(tools.engines_command_line tools.chip_interrupt
                       PROPERTIES LABELS "chip;tools" TIMEOUT 600)
endif()

# A study on the chip engine beside the same study on the host engine.
if(TARGET velkor-study AND TARGET velkor-chip)
  add_test(NAME tools.study_engines
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_study_engines.sh $<TARGET_FILE:velkor-study>
                   ${CMAKE_CURRENT_BINARY_DIR}/study-engines)
  set_tests_properties(tools.study_engines PROPERTIES LABELS "chip;tools" TIMEOUT 600)
endif()

# timeline.html in headless Chromium: a lane per station and the marks of a
# known run, counted against the run's other files; a day drawn as bars
# that hold every mark.
if(TARGET velkor-sim)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME tools.timeline_page
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_timeline_page.py
                   $<TARGET_FILE:velkor-sim> ${CMAKE_SOURCE_DIR}/tests/scenario/network.toml
                   ${CMAKE_CURRENT_BINARY_DIR}/timeline-page)
  set_tests_properties(tools.timeline_page PROPERTIES LABELS tools SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
