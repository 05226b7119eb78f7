# End-to-end tests on the real window: each tests/e2e/test_*.py module is one CTest test, run by
# run.sh under Xvfb + openbox and WebKitWebDriver, in network and PID namespaces of its own.
# Screenshots and driver logs go to <build>/e2e-artifacts.
if(TARGET tavrinholm)
  find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
  find_program(XVFB Xvfb)
  if(WEBKIT_WEBDRIVER AND XVFB)
    file(GLOB E2E_MODULES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
    foreach(module_path ${E2E_MODULES})
      get_filename_component(module ${module_path} NAME_WE)
      add_test(NAME e2e.${module} COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh ${module})
      set_tests_properties(e2e.${module} PROPERTIES
        LABELS e2e
        TIMEOUT 600
        PROCESSORS 2
        ENVIRONMENT "TAVRINHOLM_APP=$<TARGET_FILE:tavrinholm>;TAVRINHOLM_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
    endforeach()
  else()
    message(WARNING "WebKitWebDriver or Xvfb missing: the end-to-end tests are not registered")
  endif()
endif()
