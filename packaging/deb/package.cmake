# The Debian packages, one per install component, made by CPack from this
# build (packaging/build-debs.sh configures it with TAVIX_PACKAGE_DEB):
#   libtavix1      the shared library
#   libtavix-dev   headers, the unversioned link, CMake package, tavix.pc
#   tavix-tools    tavix, tavix-sim and their manual pages
#   python3-tavix  the Python binding
# Their dependencies on other packages come from dpkg-shlibdeps.
set(TAVIX_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVIX_DEB_RELEASE 1)
set(TAVIX_PACKAGE_MAINTAINER "Tavix developers <tavix@example.org>" CACHE
  STRING "Maintainer field of the Debian packages")

set(TAVIX_DEB_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc)  # + each package's name
find_program(TAVIX_HELP2MAN help2man REQUIRED)
find_program(TAVIX_GZIP gzip REQUIRED)

# Each package's copyright and changelogs, as Debian policy places them.
string(TIMESTAMP TAVIX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${TAVIX_DEB_DIR}/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
execute_process(
  COMMAND ${TAVIX_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  COMMAND_ERROR_IS_FATAL ANY)
# The upstream changelog, CHANGELOG.md, as changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${CMAKE_CURRENT_BINARY_DIR}/changelog COPYONLY)
execute_process(
  COMMAND ${TAVIX_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog
  COMMAND_ERROR_IS_FATAL ANY)

set(TAVIX_DEB_PACKAGES libtavix1 libtavix-dev tavix-tools python3-tavix)
set(TAVIX_DEB_COMPONENTS ${TAVIX_RUNTIME_COMPONENT}
  ${TAVIX_DEVELOPMENT_COMPONENT} ${TAVIX_TOOLS_COMPONENT}
  ${TAVIX_PYTHON_COMPONENT})
foreach(package component IN ZIP_LISTS TAVIX_DEB_PACKAGES TAVIX_DEB_COMPONENTS)
  install(FILES ${TAVIX_DEB_DIR}/copyright
    ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${TAVIX_DEB_DOC}/${package}
    COMPONENT ${component})
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
endforeach()

# The manual pages (packaging/man.cmake) are in the tools package.

# Documentation and examples beside the packages' files.
install(FILES ${PROJECT_SOURCE_DIR}/docs/cpp.md
  DESTINATION ${TAVIX_DEB_DOC}/libtavix-dev
  COMPONENT ${TAVIX_DEVELOPMENT_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/tavix_example.c
  ${PROJECT_SOURCE_DIR}/examples/tavix_example.cpp
  DESTINATION ${TAVIX_DEB_DOC}/libtavix-dev/examples
  COMPONENT ${TAVIX_DEVELOPMENT_COMPONENT})
# The tools' pages are installed with the tool (tools/cli/CMakeLists.txt),
# in the folder its help texts name.

# The Python binding where Debian's python3 finds it, as python/setup.py
# builds it (the version figure and the headers it reads beside its
# modules), but for the copy of the library: libtavix1 provides that.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(TAVIX_PYTHON_BUILD ${CMAKE_CURRENT_BINARY_DIR}/python)
file(GLOB TAVIX_PYTHON_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/python/tavix/*.py)
add_custom_command(OUTPUT ${TAVIX_PYTHON_BUILD}/tavix/_version.py
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TAVIX_PYTHON_BUILD}
  COMMAND ${CMAKE_COMMAND} -E env TAVIX_BUILD_DIR=$<TARGET_FILE_DIR:tavix>
    ${Python3_EXECUTABLE} setup.py -q build_py --build-lib ${TAVIX_PYTHON_BUILD}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/python
  DEPENDS tavix ${TAVIX_PYTHON_SOURCES} ${PROJECT_SOURCE_DIR}/python/setup.py
    ${PROJECT_SOURCE_DIR}/include/tavix.h
    ${PROJECT_SOURCE_DIR}/include/tavix_limits.h
  VERBATIM)
add_custom_target(tavix_python_package ALL
  DEPENDS ${TAVIX_PYTHON_BUILD}/tavix/_version.py)
install(DIRECTORY ${TAVIX_PYTHON_BUILD}/tavix
  DESTINATION lib/python3/dist-packages
  COMPONENT ${TAVIX_PYTHON_COMPONENT}
  PATTERN "libtavix.so*" EXCLUDE PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/examples/tavix_example.py
  DESTINATION ${TAVIX_DEB_DOC}/python3-tavix/examples
  COMPONENT ${TAVIX_PYTHON_COMPONENT})

# What a package built against libtavix1 depends on: the shlibs file, and
# the symbols from the module definition that lists the exports, each
# required at the version packaged (a safe, if strict, minimum).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/tavix.def exports
  REGEX "^[ \t]+Tavix_[A-Za-z_]+[ \t]+@[0-9]+")
set(symbols "libtavix.so.${PROJECT_VERSION_MAJOR} libtavix1 #MINVER#
* Build-Depends-Package: libtavix-dev\n")
foreach(line IN LISTS exports)
  string(REGEX MATCH "Tavix_[A-Za-z_]+" name "${line}")
  string(APPEND symbols " ${name}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/symbols "${symbols}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/shlibs
  "libtavix ${PROJECT_VERSION_MAJOR} libtavix1 (>= ${PROJECT_VERSION})\n")
# ldconfig runs once after the packages of a transaction, not per script.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/triggers
  "activate-noawait ldconfig\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavix)
set(CPACK_PACKAGE_VENDOR "Tavix developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVIX_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TAVIX_DEB_COMPONENTS})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVIX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE tavix)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libtavix.so.1 as built here, for the tools that link it; their
# dependency on libtavix1 is the component's own (below).
get_target_property(TAVIX_LIBRARY_DIR tavix LIBRARY_OUTPUT_DIRECTORY)
if(NOT TAVIX_LIBRARY_DIR)
  set(TAVIX_LIBRARY_DIR ${PROJECT_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TAVIX_LIBRARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/control/shlibs
  ${CMAKE_CURRENT_BINARY_DIR}/control/symbols
  ${CMAKE_CURRENT_BINARY_DIR}/control/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
 "driver library for the Tavix data-acquisition device
Tavix is a small data-acquisition and control device on a serial port:
analog inputs and outputs, digital lines, a calibration command, a
word-addressed EEPROM and an identification value.

This package contains the shared library, libtavix, which talks to the
device through sixteen plain C functions.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS ${TAVIX_RUNTIME_COMPONENT})
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
 "development files for the Tavix device library
Tavix is a small data-acquisition and control device on a serial port.

This package contains what programs in C and C++ build against: the C
header tavix.h, the header-only C++17 interface tavix.hpp, the link
libtavix.so, the CMake package (find_package(Tavix)), the pkg-config file
and example programs.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DEPENDS ${TAVIX_RUNTIME_COMPONENT})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
 "command-line tool and simulator for the Tavix device
Tavix is a small data-acquisition and control device on a serial port.

This package contains tavix, which runs one device operation per call
(identify, read and write the analog and digital lines and the EEPROM,
list the serial ports and scan them, watch inputs), serves a test panel to
the browser and bridges devices to an MQTT broker; and tavix-sim, a
simulated device on a pseudo-terminal for development and testing without
hardware.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3:any, libtavix1 (= ${PROJECT_VERSION}-${TAVIX_DEB_RELEASE})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
 "Python binding of the Tavix device library
Tavix is a small data-acquisition and control device on a serial port.

This package contains the Python 3 module tavix, which drives the device
through libtavix.")

include(CPack)
