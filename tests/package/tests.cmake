# The Debian package: built once by cpack into <build>/package-test (the fixture "deb"), then
# checked as a file (control fields, dependencies, contents, unpacked with dpkg -x into a folder
# of the test's own) and started from such a folder by the window suite (e2e.test_package).
# Nothing is ever installed into this machine's own root.
if(TARGET tavrinholm AND DEFINED CPACK_PACKAGE_NAME)
  set(PACKAGE_TEST_DIR ${CMAKE_BINARY_DIR}/package-test)
  add_test(NAME package.build
           COMMAND /bin/sh -c "rm -rf \"$0\" && exec \"$1\" --config \"$2\" -B \"$0\""
                   ${PACKAGE_TEST_DIR} ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP deb LABELS package TIMEOUT 300)

  add_test(NAME package.contents COMMAND /usr/bin/python3 -m unittest -v test_deb
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(package.contents PROPERTIES FIXTURES_REQUIRED deb LABELS package TIMEOUT 120
                       ENVIRONMENT "TAVRINHOLM_PACKAGE_DIR=${PACKAGE_TEST_DIR}")

  if(TEST e2e.test_package)
    set_property(TEST e2e.test_package APPEND PROPERTY FIXTURES_REQUIRED deb)
    set_property(TEST e2e.test_package APPEND PROPERTY ENVIRONMENT "TAVRINHOLM_PACKAGE_DIR=${PACKAGE_TEST_DIR}")
  endif()
endif()
