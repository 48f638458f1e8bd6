# devcore's dashboard, metrics and reloading: the JSON figures and the
# Prometheus text against the requests sent, reloads of a rebuilt probe
# plugin while a client calls, and the dashboard in headless Chromium.
# Included by CMakeLists.txt after the devcore tests it follows.
if(NOT TARGET devcore)
  return()
endif()

# The probe plugin rebuilt: the same file name in other folders, with one
# more route, and with an export that crashes.
foreach(variant IN ITEMS extra_route crashing_export)
  string(TOUPPER "QMX_PROBE_${variant}" definition)
  add_library(qmx_devcore_probe_${variant} SHARED probe_plugin.cpp $<TARGET_OBJECTS:qmx_tracked_new>
              $<TARGET_OBJECTS:qmx_unload_release>)
  target_compile_definitions(qmx_devcore_probe_${variant} PRIVATE ${definition})
  target_link_libraries(qmx_devcore_probe_${variant} PRIVATE qmx_framework)
  set_target_properties(qmx_devcore_probe_${variant} PROPERTIES
    OUTPUT_NAME qmx-be-devcore-probe
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(qmx_devcore_probe_${variant} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/probe_exports.map
    -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
endforeach()

# Reloads under a client's calls: the new route, no failed call, the old
# library unmapped, the same live blocks after each of 20 reloads, broken
# files refused with the old library serving. The plugin counts a block's
# usable size: under the sanitizer that is the size asked for, so there the
# live bytes must match too.
if(QMX_SANITIZE)
  set(devcore_reload_bytes exact-bytes)
else()
  set(devcore_reload_bytes blocks-only)
endif()
add_test(NAME devcore_reload
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_devcore_reload.py
          $<TARGET_FILE:devcore> $<TARGET_FILE:qmx_devcore_probe> $<TARGET_FILE:qmx_devcore_probe_extra_route>
          $<TARGET_FILE:qmx_devcore_probe_crashing_export> $<TARGET_FILE:qmx_plugin> 20 ${devcore_reload_bytes})

# The figures against the requests sent: /stats, /exchanges, the event
# stream, and /metrics read by Debian's Prometheus parser (python3-prometheus-client,
# installed for Debian's own python3).
find_program(QMX_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME devcore_live
  COMMAND ${QMX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_devcore_live.py
          $<TARGET_FILE:devcore> $<TARGET_FILE:qmx_plugin>)
set_tests_properties(devcore_reload devcore_live PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
if(QMX_SANITIZE)
  # As for the other devcore tests (CMakeLists.txt): a small quarantine, and
  # LeakSanitizer at exit where 32-bit programs run natively.
  set_tests_properties(devcore_reload devcore_live PROPERTIES ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::detect_leaks=${devcore_leaks}:quarantine_size_mb=16")
endif()

# The dashboard of devcore --demo in Chromium under traffic; leaves
# dashboard_browser.png here. Skipped without the Node.js tools (explorer.cmake
# finds node).
add_test(NAME dashboard_browser
         COMMAND ${explorer_node} ${CMAKE_CURRENT_SOURCE_DIR}/dashboard_browser.mjs
                 ${CMAKE_SOURCE_DIR}/tools/node/node_modules $<TARGET_FILE:devcore> $<TARGET_FILE:qmx_plugin>
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(dashboard_browser PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
