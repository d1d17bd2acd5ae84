cmake_minimum_required(VERSION 3.25)
# A program's manual page made from its own --help by help2man, compressed
# without a name or time stamp so the same help gives the same file. Run with
# cmake -P:
#   cmake -DPROGRAM=<program> -DHELP2MAN=<help2man> -DNAME=<one-line description>
#         -DVERSION=<x.y.z> [-DINCLUDE=<sections.h2m>] -DOUTPUT=<page.1.gz> -P help2man.cmake

foreach(var PROGRAM HELP2MAN NAME VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help2man.cmake: ${var} is not set")
  endif()
endforeach()

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
set(options --no-info --no-discard-stderr --section=1 "--name=${NAME}"
            "--version-string=${VERSION}" "--output=${page}")
if(DEFINED INCLUDE)
  list(APPEND options "--include=${INCLUDE}")
endif()
execute_process(COMMAND "${HELP2MAN}" ${options} "${PROGRAM}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man could not make the manual page from ${PROGRAM} --help")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "could not compress ${page}")
endif()
