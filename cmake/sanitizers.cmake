# Whole-build sanitizer runs: -DTARVI_SANITIZE=address,undefined (scripts/test runs the suite so
# in a build folder of its own) or -DTARVI_SANITIZE=thread (scripts/tsan, by hand). Undefined
# behaviour ends the program instead of being reported and passed over.
set(TARVI_SANITIZE "" CACHE STRING "sanitizers for every target: address,undefined or thread")
if(TARVI_SANITIZE)
  add_compile_options(-fsanitize=${TARVI_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TARVI_SANITIZE})
  if(TARVI_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(TARVI_SANITIZE MATCHES "address")
    # Line tables are enough for the reports' stacks, and the build is much smaller.
    add_compile_options(-g1)
    # Keeps the GL driver mapped to the end, so that the leak check can see what it holds.
    set(TARVI_SANITIZER_TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/keep_gl_driver.cpp")
  endif()
endif()
