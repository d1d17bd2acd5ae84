cmake_minimum_required(VERSION 3.25)
# marrowfen-cli's manual page, made from the program's own help so the two
# never disagree: help2man turns "marrowfen-cli --help" into the page, and the
# help of each command follows as a section of its own. Run with cmake -P:
#   cmake -DCLI=<marrowfen-cli> -DHELP2MAN=<help2man> -DVERSION=<x.y.z> -DOUTPUT=<page.1.gz> -P man_page.cmake

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(include "${work}/marrowfen-cli.h2m")
file(WRITE "${include}" "")
foreach(command convert info thumbnail)
  execute_process(COMMAND "${CLI}" help ${command}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    continue()  # a command this build does not have
  endif()
  string(TOUPPER "${command}" title)
  # Verbatim, as the terminal shows it; roff needs its backslashes and
  # leading dots escaped.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  file(APPEND "${include}" "[COMMAND ${title}]\n.nf\n${text}\n.fi\n\n")
endforeach()

set(page "${work}/marrowfen-cli.1")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1
          "--name=convert, resize, rename and inspect images from the command line"
          "--version-string=${VERSION}" "--include=${include}" --output=${page} "${CLI}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man could not make the manual page from ${CLI} --help")
endif()
# Compressed without a name or time stamp, so the same help gives the same file.
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "could not compress ${page}")
endif()
