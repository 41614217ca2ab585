# The harnesses the Python tests share (simproc.py, sysfs_fixture.py,
# tool_process.py, same_numbers.py, safe_outputs.py), for their PYTHONPATH.
set(TAVIX_TEST_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)

# tavix_add_python_suites: one ctest per test class of a Python unittest
# file, found in the file when CMake configures (and again whenever the file
# changes), so that a class added to the file runs without being listed.
#
#   tavix_add_python_suites(FILE test_cli.py PREFIX cli.tool
#     [PYTHON interpreter] [ENVIRONMENT env...] [LABELS labels...]
#     [TIMEOUT seconds])
#
# A test class is a class with a `def test_` method of its own; each becomes
# the test <PREFIX>.<Class>, run as `python -m unittest -v <module>.<Class>`
# in the file's folder. PYTHON defaults to Python3::Interpreter.
function(tavix_add_python_suites)
  # ARGN, not PARSE_ARGV: the environment is one list of NAME=value items.
  cmake_parse_arguments(arg "" "FILE;PREFIX;PYTHON;TIMEOUT"
    "ENVIRONMENT;LABELS" ${ARGN})
  if(NOT arg_FILE OR NOT arg_PREFIX)
    message(FATAL_ERROR "tavix_add_python_suites needs FILE and PREFIX")
  endif()
  get_filename_component(file "${arg_FILE}" ABSOLUTE)
  get_filename_component(module "${file}" NAME_WE)
  get_filename_component(folder "${file}" DIRECTORY)
  if(NOT arg_PYTHON)
    set(arg_PYTHON Python3::Interpreter)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")

  file(STRINGS "${file}" lines REGEX "^(class |    def test_)")
  set(class "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z_][A-Za-z0-9_]*)")
      set(class "${CMAKE_MATCH_1}")
    elseif(class AND NOT class IN_LIST suites)
      list(APPEND suites "${class}")
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${file} has no test class")
  endif()

  foreach(suite IN LISTS suites)
    add_test(NAME ${arg_PREFIX}.${suite}
      COMMAND ${arg_PYTHON} -m unittest -v ${module}.${suite}
      WORKING_DIRECTORY "${folder}")
    set_tests_properties(${arg_PREFIX}.${suite} PROPERTIES
      ENVIRONMENT "${arg_ENVIRONMENT}" LABELS "${arg_LABELS}"
      TIMEOUT ${arg_TIMEOUT})
  endforeach()
endfunction()

# tavix_find_python: the Python that imports every one of MODULES, into VAR
# (empty when none does).
#
#   tavix_find_python(VAR MODULES module...)
#
# Debian's /usr/bin/python3 first, as the modules the tests need are
# Debian's python3-* packages (scripts/apt), then the interpreter CMake
# found, which may be another.
function(tavix_find_python var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MODULES")
  if(NOT arg_MODULES)
    message(FATAL_ERROR "tavix_find_python needs MODULES")
  endif()
  list(JOIN arg_MODULES ", " modules)
  set(found "")
  foreach(candidate /usr/bin/python3 ${Python3_EXECUTABLE})
    if(NOT found AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import ${modules}"
        RESULT_VARIABLE imported OUTPUT_QUIET ERROR_QUIET)
      if(imported EQUAL 0)
        set(found "${candidate}")
      endif()
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
