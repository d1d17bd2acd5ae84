cmake_minimum_required(VERSION 3.25)
# A clone with nothing beside it must build and test: the sample images the
# tests read lie inside the repository, and no build, test or script file
# reaches for a folder next to the clone. Run with cmake -P:
#   cmake -DSOURCE_DIR=<repository> -DTESTDATA=<sample images> -P self_contained.cmake

file(REAL_PATH "${SOURCE_DIR}" source)
file(REAL_PATH "${TESTDATA}" testdata)
cmake_path(IS_PREFIX source "${testdata}" NORMALIZE inside)
if(NOT inside)
  message(FATAL_ERROR "the tests read their sample images from ${testdata}, outside the "
                      "repository ${source}; configure again with -UMARROWFEN_TESTDATA so they "
                      "come from tests/data")
endif()

# Every sample the manifest lists is there.
file(READ "${testdata}/manifest.json" manifest)
string(JSON count LENGTH "${manifest}")
math(EXPR last "${count} - 1")
set(missing "")
foreach(i RANGE ${last})
  string(JSON relative GET "${manifest}" ${i} path)
  if(NOT EXISTS "${testdata}/${relative}")
    list(APPEND missing "${relative}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "samples listed in ${testdata}/manifest.json are missing:\n  ${shown}")
endif()

# No build, test or script file names the folder beside the repository that
# the samples were first copied from. The pattern is split so that this file
# does not match itself.
set(beside "[.][.]/shared")
file(GLOB_RECURSE candidates LIST_DIRECTORIES false
  "${source}/CMakeLists.txt" "${source}/CMakePresets.json"
  "${source}/cmake/*" "${source}/scripts/*" "${source}/bench/*"
  "${source}/app/*" "${source}/internal/*" "${source}/shell/*" "${source}/tools/*"
  "${source}/tests/*.cpp" "${source}/tests/*.hpp" "${source}/tests/*.txt"
  "${source}/tests/*.cmake" "${source}/tests/*.py" "${source}/tests/*.sh"
  "${source}/frontend/*.json" "${source}/frontend/*.ts" "${source}/frontend/*.js"
  "${source}/frontend/e2e/*" "${source}/frontend/tests/*" "${source}/frontend/src/*")
set(offenders "")
foreach(file IN LISTS candidates)
  if(file MATCHES "/node_modules/|/dist/|/tests/data/|package-lock[.]json$")
    continue()
  endif()
  file(STRINGS "${file}" hits REGEX "${beside}")
  if(hits)
    list(APPEND offenders "${file}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " shown)
  message(FATAL_ERROR "these files refer to a folder beside the repository:\n  ${shown}")
endif()
message(STATUS "self-contained: ${count} samples in ${testdata}, ${source} refers to nothing beside it")
