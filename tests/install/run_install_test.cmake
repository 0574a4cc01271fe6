# Installs the built tree into a scratch prefix and builds two tiny consumers
# against it: one through find_package(Kalvo), one through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# The installed tool starts without any library search path of ours and
# resynthesizes the bundled sample.
if(EXISTS ${prefix}/bin/kalvo)
  set(ENV{LD_LIBRARY_PATH} "")
  execute_process(COMMAND ${prefix}/bin/kalvo --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^kalvo v1\\.1\\.11_")
    message(FATAL_ERROR "installed kalvo does not start: ${out}${err}")
  endif()
  execute_process(COMMAND ${prefix}/bin/kalvo resynth ${SOURCE_DIR}/examples/sample.wav
                          -o ${WORK_DIR}/up3.flac --pitch 3 -q
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/up3.flac OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "installed kalvo resynth failed (${rc}): ${out}${err}")
  endif()
elseif(KALVO_APPS)
  message(FATAL_ERROR "the tool was not installed under ${prefix}/bin")
endif()

# Route 1: CMake package.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
                        -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer build failed")
endif()
execute_process(COMMAND ${WORK_DIR}/cmake-build/consumer
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^v1\\.1\\.11_")
  message(FATAL_ERROR "cmake consumer failed: ${out}")
endif()

# Route 2: pkg-config, with the consumer compiled as C.
find_program(PKG_CONFIG pkg-config)
find_program(CC_PROGRAM NAMES cc gcc)
if(PKG_CONFIG AND CC_PROGRAM)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib64/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kalvo
                  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know kalvo")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CC_PROGRAM} -std=c99 -Wall -Werror
                          ${SOURCE_DIR}/tests/install/consumer/main.c ${flags} -lm
                          -o ${WORK_DIR}/pc-consumer
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config consumer build failed: ${err}")
  endif()
  string(REGEX MATCH "-L([^ ;]+)" _ "${flags}")
  set(ENV{LD_LIBRARY_PATH} ${CMAKE_MATCH_1})
  execute_process(COMMAND ${WORK_DIR}/pc-consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^v1\\.1\\.11_")
    message(FATAL_ERROR "pkg-config consumer failed: ${out}")
  endif()
endif()
