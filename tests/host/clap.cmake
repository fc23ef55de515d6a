# CLAP host tests: a host of our own loads the built ZunoVST.clap with dlopen.
# Included from tests/host/CMakeLists.txt.
if(NOT TARGET ZunoVST_CLAP)
  return()
endif()

find_package(X11 REQUIRED)

# The processor's own reports (names, texts, state) for comparison, from a
# separate process so the host test itself never holds a second JUCE.
add_executable(zuno_clap_param_reference
  ${CMAKE_CURRENT_LIST_DIR}/ClapParamReference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TestSupport.cpp)
target_include_directories(zuno_clap_param_reference PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/..
  $<TARGET_PROPERTY:ZunoVST,INCLUDE_DIRECTORIES>)
target_compile_definitions(zuno_clap_param_reference PRIVATE
  $<TARGET_PROPERTY:ZunoVST,COMPILE_DEFINITIONS>)
target_link_libraries(zuno_clap_param_reference PRIVATE ZunoVST)

# Plain C++ and gtest over our CLAP declarations: no JUCE in this process.
add_executable(zuno_clap_host_test
  ${CMAKE_CURRENT_LIST_DIR}/ClapHostTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClapTestHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClapHostMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClapRealtimeProbe.cpp)
# The probe's allocation and lock hooks must be visible to the dlopen'ed module.
set_target_properties(zuno_clap_host_test PROPERTIES ENABLE_EXPORTS ON)
# A sanitizer brings its own allocator and lock interceptors; the probe's
# replacements would bypass them.
if(ZUNO_ASAN OR ZUNO_TSAN)
  target_compile_definitions(zuno_clap_host_test PRIVATE ZUNO_CLAP_NO_PROBE=1)
endif()
target_include_directories(zuno_clap_host_test PRIVATE ${CMAKE_SOURCE_DIR}/source)
target_compile_definitions(zuno_clap_host_test PRIVATE
  ZUNO_CLAP_PATH="$<TARGET_FILE:ZunoVST_CLAP>"
  ZUNO_CLAP_REFERENCE="$<TARGET_FILE:zuno_clap_param_reference>"
  ZUNO_GIFT_MAKER="$<TARGET_FILE:zuno_gift_maker>")
target_link_libraries(zuno_clap_host_test PRIVATE GTest::gtest GTest::gmock X11::X11 X11::Xtst ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(zuno_clap_host_test ZunoVST_CLAP zuno_clap_param_reference zuno_gift_maker)

# The module is dlopen'ed and never unloaded; leaks are reported at exit.
set(ZUNO_CLAP_TEST_ENV "ZUNO_CLAP_TEST=1")
if(ZUNO_ASAN)
  set(ZUNO_CLAP_TEST_ENV "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1")
endif()

# One ctest entry per case (each in a process of its own, with its own HOME
# and virtual display), named clap.<Suite>.<Case>.
gtest_discover_tests(zuno_clap_host_test TEST_PREFIX "clap." DISCOVERY_TIMEOUT 120
  TEST_LIST ZUNO_CLAP_HOST_TESTS
  PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZUNO_CLAP_TEST_ENV}")
# Two labels do not survive the discovery's property list; set them once the
# discovered tests are known, in a ctest include that runs after discovery's.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/clap_labels.cmake
  "foreach(t IN LISTS ZUNO_CLAP_HOST_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"host;clap\")\nendforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/clap_labels.cmake)

add_test(NAME clap_no_unresolved_symbols
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_unresolved.sh $<TARGET_FILE:ZunoVST_CLAP>)
set_tests_properties(clap_no_unresolved_symbols PROPERTIES LABELS "host;clap")

add_test(NAME clap_exports_only_entry
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_clap_exports.sh $<TARGET_FILE:ZunoVST_CLAP>)
set_tests_properties(clap_exports_only_entry PROPERTIES LABELS "host;clap")
