# The API explorer's checks: the OpenAPI documents devcore writes, validated
# with the npm validator, and the docs page driven in headless Chromium.
# They need the Node.js tools in tools/node/node_modules
# (scripts/setup-node-tools) and report "skipped" without them.
if(NOT TARGET devcore)
  return()
endif()

set(explorer_modules ${CMAKE_SOURCE_DIR}/tools/node/node_modules)
find_program(QMX_NODE node)
if(QMX_NODE)
  set(explorer_node ${QMX_NODE})
else()
  # No Node.js: each check reports itself skipped.
  set(explorer_node sh -c "echo 'node is not installed (scripts/setup-node-tools)'; exit 77" node)
endif()

# Prints the documents of a hand-made description block.
add_executable(check_openapi_blocks ${CMAKE_CURRENT_SOURCE_DIR}/check_openapi.cpp
                                    ${CMAKE_SOURCE_DIR}/tools/devcore/openapi.cpp)
target_include_directories(check_openapi_blocks PRIVATE ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(check_openapi_blocks PRIVATE qmx_framework)

# How each kind of record is written, on the hand-made block.
add_test(NAME openapi_generator
         COMMAND ${explorer_node} ${CMAKE_CURRENT_SOURCE_DIR}/check_openapi.mjs ${explorer_modules}
                 blocks $<TARGET_FILE:check_openapi_blocks>)
# The plugin's own document, from devcore --openapi.
add_test(NAME openapi_plugin
         COMMAND ${explorer_node} ${CMAKE_CURRENT_SOURCE_DIR}/check_openapi.mjs ${explorer_modules}
                 plugin $<TARGET_FILE:devcore> $<TARGET_FILE:qmx_plugin>)
# The docs page of devcore --demo in Chromium: expands, tries and executes
# the accounts route; leaves explorer_browser.png here.
add_test(NAME explorer_browser
         COMMAND ${explorer_node} ${CMAKE_CURRENT_SOURCE_DIR}/explorer_browser.mjs ${explorer_modules}
                 $<TARGET_FILE:devcore> $<TARGET_FILE:qmx_plugin>
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# The 32-bit devcore runs under the emulator here and starts slowly.
set_tests_properties(openapi_generator PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
set_tests_properties(openapi_plugin PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
set_tests_properties(explorer_browser PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
