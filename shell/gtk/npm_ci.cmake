cmake_minimum_required(VERSION 3.25)
# Installs the page's Node packages when they are missing or older than the
# lockfile; otherwise leaves node_modules alone (it may be in use by a
# developer's own tools). Run with cmake -P:
#   cmake -DFRONTEND=<frontend folder> -DNPM=<npm> -P npm_ci.cmake

set(modules "${FRONTEND}/node_modules")
set(lock "${FRONTEND}/package-lock.json")
set(installed "${modules}/.package-lock.json")

set(reason "")
if(NOT EXISTS "${modules}")
  set(reason "node_modules is missing")
elseif(NOT EXISTS "${installed}")
  set(reason "node_modules was not installed by npm")
elseif(EXISTS "${lock}")
  file(TIMESTAMP "${lock}" lock_time "%s")
  file(TIMESTAMP "${installed}" installed_time "%s")
  # npm writes package-lock.json just after node_modules, so a few seconds
  # of difference are one install, not a changed lockfile.
  math(EXPR lag "${lock_time} - ${installed_time}")
  if(lag GREATER 10)
    set(reason "package-lock.json changed")
  endif()
endif()

if(reason STREQUAL "")
  return()
endif()
if(NOT EXISTS "${lock}")
  message(FATAL_ERROR "${FRONTEND}/package-lock.json is missing; cannot install the page's packages reproducibly")
endif()
message(STATUS "npm ci (${reason})")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                WORKING_DIRECTORY "${FRONTEND}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${FRONTEND}")
endif()
