# One set of compiler settings for every target of the project.
add_library(stillreel_common INTERFACE)
target_compile_features(stillreel_common INTERFACE cxx_std_20)
target_compile_definitions(stillreel_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)
target_compile_options(stillreel_common INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 reports std::optional members as maybe-uninitialized where they are not.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
if(STILLREEL_WERROR)
  target_compile_options(stillreel_common INTERFACE -Werror)
endif()
if(STILLREEL_SANITIZE)
  target_compile_options(stillreel_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(stillreel_common INTERFACE -fsanitize=address,undefined)
endif()
if(STILLREEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "STILLREEL_FUZZ needs clang: configure with CXX=clang++")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  target_compile_options(stillreel_common INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(stillreel_common INTERFACE -fsanitize=address,undefined)
endif()

# add_stillreel_test(name SOURCES ... LIBS ... [WIDGETS])
# Registers one GoogleTest binary with CTest; widget tests run on the offscreen platform.
function(add_stillreel_test name)
  cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE stillreel_common stillreel_testsupport ${T_LIBS} GTest::gtest GTest::gtest_main)
  # Fixtures checked in under tests/data are found through this definition; an environment
  # list would be split at its ';' on the way through test discovery.
  target_compile_definitions(${name} PRIVATE STILLREEL_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    LABELS "${name}")
endfunction()
