# Release builds (`make release`): the shipping programs, with the deployment's credentials,
# versioned, and built so that two builds of one commit are byte-identical wherever and
# whenever they run. Windows builds also carry a version resource and a manifest.
option(AUTOLOGIN_RELEASE "Build the shipping programs (static, reproducible)" OFF)
option(AUTOLOGIN_RELEASE_TEST "A test release: the development credentials are allowed" OFF)
file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION autologin_version_file LIMIT_COUNT 1)
set(AUTOLOGIN_VERSION "${autologin_version_file}" CACHE STRING
    "Version of the programs: MAJOR.MINOR.PATCH")
set(AUTOLOGIN_PRODUCT "autologin" CACHE STRING "Product name in the Windows version resource")
set(AUTOLOGIN_COMPANY "Example Vendor" CACHE STRING
    "Company name in the Windows version resource")
if(NOT AUTOLOGIN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "AUTOLOGIN_VERSION must be MAJOR.MINOR.PATCH, not '${AUTOLOGIN_VERSION}'")
endif()
set(AUTOLOGIN_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

if(AUTOLOGIN_RELEASE)
  include(${CMAKE_CURRENT_LIST_DIR}/release-credentials.cmake)
  # No build path in the programs or their debug information: the folders are named by
  # what they are, not where they are. The build folder comes last so that it wins when it
  # lies inside the sources.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  if(CMAKE_CROSSCOMPILING)
    # The PE header's time stamp would differ on every link; stripping later sets it to
    # SOURCE_DATE_EPOCH.
    add_link_options(-Wl,--no-insert-timestamp)
  else()
    # glibc included: the program resolves only a numeric address and loads no library, so
    # it needs nothing of the system beyond the kernel. The build ID names the separate
    # debug file; it is a hash of the contents, so it does not spoil reproducibility.
    add_link_options(-static -Wl,--build-id=sha1)
    # Code the program never calls stays out: a smaller file, and fewer of its pages mapped.
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
  endif()
endif()

# Version resource and manifest for every Windows build, so that the tested build and the
# shipped one are the same program.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  function(autologin_windows_resources)
    foreach(target autologin autologin-client)
      if(target STREQUAL "autologin")
        set(AUTOLOGIN_FILE_DESCRIPTION "${AUTOLOGIN_PRODUCT} local web server")
      else()
        set(AUTOLOGIN_FILE_DESCRIPTION "${AUTOLOGIN_PRODUCT} test client")
      endif()
      set(AUTOLOGIN_FILE_NAME ${target})
      set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in
                     ${PROJECT_BINARY_DIR}/generated/${target}.manifest @ONLY)
      target_sources(${target} PRIVATE ${rc})
    endforeach()
  endfunction()
  # The programs are defined in subfolders after this file is read.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL autologin_windows_resources)
endif()
