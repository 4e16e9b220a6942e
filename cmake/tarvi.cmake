# Shared helpers for the module CMake files.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(TARVI_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Asio is configured once, the same for every file: standalone, with C++20 coroutines (which
# Asio 1.22 does not detect under clang, as the fuzz builds use it), and with aligned_alloc named
# outright, since Asio looks for it in a macro of the standard library that a file including Asio
# first has not seen yet; two configurations in one program free aligned_alloc memory with
# operator delete.
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_CO_AWAIT=1
  ASIO_HAS_STD_COROUTINE=1 ASIO_HAS_STD_ALIGNED_ALLOC=1)

# tarvi_module(NAME DIR [DEPS ...]): a static library of every .cpp under DIR/src.
# Headers are included from the repository root ("common/src/wire/frame.h").
function(tarvi_module name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  # A module's main.cpp belongs to its program, not to its library.
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  if(NOT sources)
    set(sources "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${TARVI_WARNINGS})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARGN})
endfunction()

# tarvi_tests(DIR LIBS...): one GoogleTest program per DIR/*_test.cpp.
function(tarvi_tests dir)
  find_package(GTest REQUIRED)
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(test ${tests})
    get_filename_component(stem "${test}" NAME_WE)
    get_filename_component(group "${dir}" NAME)
    set(target "${group}_${stem}")
    add_executable(${target} ${test} ${TARVI_SANITIZER_TEST_SOURCES})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE ${TARVI_WARNINGS})
    target_compile_definitions(${target} PRIVATE
      TARVI_BUILD_DIR="${CMAKE_BINARY_DIR}"
      TARVI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    # Tests that measure real sound in real time need the machine to themselves.
    if(target IN_LIST TARVI_SERIAL_TESTS)
      list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()
