# Helpers shared by every package of the build.

set(QELM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with pytest, for system tests")

# qelm_gtest(NAME SOURCES... LIBS ...): a GoogleTest unit test run by ctest.
function(qelm_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# qelm_pytest(NAME FILE): a system test (pytest) that runs the staged root
# file system in the sandbox. Needs `make rootfs` first; host builds only.
function(qelm_pytest name file)
  if(NOT QELM_HOST_TESTS)
    return()
  endif()
  get_filename_component(abs ${file} ABSOLUTE)
  add_test(NAME ${name}
    COMMAND ${QELM_PYTHON} -m pytest -q -p no:cacheprovider ${abs})
  set_tests_properties(${name} PROPERTIES LABELS system TIMEOUT 600
    ENVIRONMENT "QELM_TOP=${CMAKE_SOURCE_DIR};QELM_BUILD=${CMAKE_BINARY_DIR};QELM_ROOTFS=${CMAKE_BINARY_DIR}/rootfs;PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/lib;PYTHONDONTWRITEBYTECODE=1")
endfunction()

# qelm_install_files(DIR): stage a package's router file tree (DIR mirrors /),
# keeping the files' modes (scripts stay executable, secret files private).
function(qelm_install_files dir)
  install(DIRECTORY ${dir}/ DESTINATION / USE_SOURCE_PERMISSIONS)
endfunction()
