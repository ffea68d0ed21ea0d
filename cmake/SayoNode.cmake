# Node.js 20 or later, with npm, for building and testing the web interface: the one on the search
# path when it is suitable, else the copy scripts/node-env (run by scripts/setup) brought into
# ${SAYO_TOOLS_DIR}/node. Sets SAYO_NODE, SAYO_NPM and SAYO_NODE_PATH, a PATH value with that
# Node.js first, for npm and the scripts it starts.
set(SAYO_TOOLS_DIR ${CMAKE_SOURCE_DIR}/build/tools CACHE PATH "Where scripts/node-env puts a Node.js it fetched")

function(sayo_node_major exe out)
  execute_process(COMMAND ${exe} --version OUTPUT_VARIABLE version RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(major 0)
  if(NOT failed AND version MATCHES "^v([0-9]+)\\.")
    set(major ${CMAKE_MATCH_1})
  endif()
  set(${out} ${major} PARENT_SCOPE)
endfunction()

# The search path only, as a shell would find it.
find_program(SAYO_PATH_NODE node NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
set(SAYO_NODE "")
foreach(candidate ${SAYO_PATH_NODE} ${SAYO_TOOLS_DIR}/node/bin/node)
  if(EXISTS ${candidate})
    sayo_node_major(${candidate} major)
    if(major GREATER_EQUAL 20)
      set(SAYO_NODE ${candidate})
      break()
    endif()
  endif()
endforeach()
if(NOT SAYO_NODE)
  message(FATAL_ERROR "Node.js 20 or later is needed for the web interface: scripts/setup brings one "
                      "(into ${SAYO_TOOLS_DIR}/node) when the system has none")
endif()
get_filename_component(SAYO_NODE_BIN_DIR ${SAYO_NODE} DIRECTORY)
find_program(SAYO_NPM npm HINTS ${SAYO_NODE_BIN_DIR} NO_DEFAULT_PATH)
if(NOT SAYO_NPM)
  find_program(SAYO_NPM npm REQUIRED NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
endif()
set(SAYO_NODE_PATH "${SAYO_NODE_BIN_DIR}:$ENV{PATH}")
