# SPDX-License-Identifier: BSD-3-Clause
# Installs the built tree into a scratch prefix and builds consumers against
# it, through find_package(Kalvo) and through pkg-config, shared and static:
# a tiny C++ and C program, the whole resynthesis in C over kalvo/pipeline.h
# (whose file must equal the installed tool's byte for byte), and a realtime
# loop whose finished stream has the batch length.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/pc)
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
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^kalvo 1\\.1\\.11\\+[0-9a-f]+\n$")
    message(FATAL_ERROR "installed kalvo does not start: ${out}${err}")
  endif()
  execute_process(COMMAND ${prefix}/bin/kalvo resynth ${SOURCE_DIR}/examples/sample.wav
                          -o ${WORK_DIR}/up3.flac --pitch 3 -q
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/up3.flac OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "installed kalvo resynth failed (${rc}): ${out}${err}")
  endif()
  # The reference for the C demo.
  execute_process(COMMAND ${prefix}/bin/kalvo resynth ${SOURCE_DIR}/examples/sample.wav
                          -o ${WORK_DIR}/tool.wav --pitch 3 --formant 1.1 -q
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed kalvo resynth --formant failed")
  endif()
elseif(KALVO_APPS)
  message(FATAL_ERROR "the tool was not installed under ${prefix}/bin")
endif()

# The documentation: the manual pages with the tool, the API reference when
# doxygen was there, and the licence.
if(KALVO_APPS AND NOT EXISTS ${prefix}/share/man/man1/kalvo-resynth.1)
  message(FATAL_ERROR "the manual pages are not installed")
endif()
if(KALVO_DOCS AND NOT EXISTS ${prefix}/share/doc/Kalvo/api/index.html)
  message(FATAL_ERROR "the API reference is not installed")
endif()
if(NOT EXISTS ${prefix}/share/doc/Kalvo/LICENSE)
  message(FATAL_ERROR "the licence is not installed")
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
file(READ ${WORK_DIR}/cmake-build/version.txt package)
if(NOT package MATCHES "^1\\.1\\.11\\+[0-9a-f]+ BSD-3-Clause$")
  message(FATAL_ERROR "the CMake package gives version and licence as '${package}'")
endif()

# The demos, shared and static: the static ones must not need libkalvo.so.
function(check_demos dir kind)
  execute_process(COMMAND ${dir}/realtime_${kind} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "realtime demo (${kind}) failed: ${out}")
  endif()
  if(EXISTS ${WORK_DIR}/tool.wav)
    execute_process(COMMAND ${dir}/resynth_${kind} ${SOURCE_DIR}/examples/sample.wav
                            ${WORK_DIR}/demo_${kind}.wav
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
      message(FATAL_ERROR "resynthesis demo (${kind}) failed (${rc}): ${out}${err}")
    endif()
    file(SHA256 ${WORK_DIR}/tool.wav tool)
    file(SHA256 ${WORK_DIR}/demo_${kind}.wav demo)
    if(NOT tool STREQUAL demo)
      message(FATAL_ERROR "the ${kind} demo's resynthesis differs from kalvo resynth's")
    endif()
  endif()
endfunction()
set(ENV{LD_LIBRARY_PATH} "")
check_demos(${WORK_DIR}/cmake-build static)
foreach(lib kalvo kalvo_audio)
  file(GLOB_RECURSE shared_libs ${prefix}/lib*/lib${lib}.so)
  file(GLOB_RECURSE static_libs ${prefix}/lib*/lib${lib}.a)
  if(NOT shared_libs OR NOT static_libs)
    message(FATAL_ERROR "lib${lib}.so and lib${lib}.a are not both installed")
  endif()
endforeach()
get_filename_component(libdir "${shared_libs}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${libdir})
check_demos(${WORK_DIR}/cmake-build shared)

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
  execute_process(COMMAND ${PKG_CONFIG} --modversion kalvo kalvo-audio OUTPUT_VARIABLE versions)
  if(NOT versions MATCHES "^1\\.1\\.11\\+[0-9a-f]+\n1\\.1\\.11\\+[0-9a-f]+\n$")
    message(FATAL_ERROR "pkg-config versions: ${versions}")
  endif()
  # The demos: shared through kalvo-audio; the realtime loop also as a fully
  # static program (pkg-config --static, cc -static).
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kalvo-audio
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(demo resynth realtime)
    execute_process(COMMAND ${CC_PROGRAM} -std=c99 -Wall -Werror
                            ${SOURCE_DIR}/tests/install/consumer/${demo}.c ${flags}
                            -o ${WORK_DIR}/pc/${demo}_shared
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config ${demo} demo build failed: ${err}")
    endif()
  endforeach()
  check_demos(${WORK_DIR}/pc shared)
  execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs kalvo
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CC_PROGRAM} -std=c99 -Wall -Werror
                          ${SOURCE_DIR}/tests/install/consumer/realtime.c ${flags} -static
                          -o ${WORK_DIR}/pc/realtime_static
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config --static realtime demo build failed: ${err}")
  endif()
  set(ENV{LD_LIBRARY_PATH} "")
  execute_process(COMMAND ${WORK_DIR}/pc/realtime_static RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "static realtime demo failed: ${out}")
  endif()
endif()
