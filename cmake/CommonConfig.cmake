# Build policy shared by every target of ours: link tq_policy.
add_library(tq_policy INTERFACE)
target_compile_features(tq_policy INTERFACE cxx_std_20)
target_compile_options(tq_policy INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2)
# Our own builds (Makefile, CI) turn warnings into errors; a packager's plain build
# must not fail on a newer compiler's new warning.
if(TQ_WERROR)
  target_compile_options(tq_policy INTERFACE -Werror)
endif()
target_compile_definitions(tq_policy INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)
if(TQ_SANITIZE)
  target_compile_options(tq_policy INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tq_policy INTERFACE -fsanitize=address,undefined)
endif()

if(TQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TQ_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Coverage for libFuzzer in every library; only the fuzz targets link its main.
  target_compile_options(tq_policy INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tq_policy INTERFACE -fsanitize=address,undefined)
endif()

# tq_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT]) builds a GoogleTest binary
# and registers its cases with ctest. QT marks tests that need the offscreen platform.
include(GoogleTest)
function(tq_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tq_policy ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The shared precompiled header of its kind (tests/CMakeLists.txt).
  if(TARGET tq_test_pch)
    get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(layer MATCHES "^(app|manager|net|startup)$" AND TARGET tq_test_pch_qt)
      target_precompile_headers(${name} REUSE_FROM tq_test_pch_qt)
    else()
      target_precompile_headers(${name} REUSE_FROM tq_test_pch)
    endif()
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases would start every binary under the emulator at build time: one
    # ctest entry per binary instead (ctest puts the emulator in front).
    add_test(NAME ${name} COMMAND ${name})
  else()
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
