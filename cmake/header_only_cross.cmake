# Cross builds for Windows: CLI11 and nlohmann-json are header-only, so the
# build machine's copies (Debian's libcli11-dev and nlohmann-json3-dev)
# serve the target as they are. Their package files name the build
# machine's whole include folder, whose C library headers would come before
# MinGW's; each target is given a folder of its own headers instead.
set(header_only_dir ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only_dir})
foreach(entry "CLI11||CLI11::CLI11|CLI" "nlohmann_json|3|nlohmann_json::nlohmann_json|nlohmann")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 package)
  list(GET fields 1 version)
  list(GET fields 2 target)
  list(GET fields 3 folder)
  find_package(${package} ${version} CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(include_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  find_path(${package}_HEADERS ${folder} PATHS ${include_dirs} NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  if(NOT EXISTS ${header_only_dir}/${folder})
    file(CREATE_LINK ${${package}_HEADERS}/${folder} ${header_only_dir}/${folder}
      SYMBOLIC)
  endif()
  # Later find_package() calls find the package through its cached _DIR and
  # keep the target as it is here.
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${header_only_dir})
endforeach()
