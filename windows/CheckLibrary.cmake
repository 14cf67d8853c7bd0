# Fails the build when varnholt.dll does not export KxQuorvelNamespace_load under its
# plain C name, or when its version information disagrees with resources/Info.lua.
# Run with -DDLL=... -DOBJDUMP=... -DWINDRES=... -DMANIFEST=...
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ManifestVersion.cmake)
varnholt_read_manifest(${MANIFEST})
foreach(part major minor revision build)
  set(${part} ${VARNHOLT_VERSION_${part}})
endforeach()
set(identifier "${VARNHOLT_IDENTIFIER}")
set(word ${VARNHOLT_VERSION_build_word})
set(problems "")

execute_process(COMMAND ${OBJDUMP} -p "${DLL}" OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# The name table lists one export a line: "	[   0] Name".
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]*" exports "${headers}")
set(found OFF)
foreach(line ${exports})
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  if(name STREQUAL "KxQuorvelNamespace_load")
    set(found ON)
  elseif(name MATCHES "KxQuorvelNamespace_load")
    list(APPEND problems "export '${name}' is a decorated form of KxQuorvelNamespace_load")
  endif()
endforeach()
if(NOT found)
  list(APPEND problems "KxQuorvelNamespace_load is not in the export table")
endif()

execute_process(COMMAND ${WINDRES} -i "${DLL}" -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(STRIP "${err}" err)
  list(APPEND problems "its resources cannot be read: ${err}")
endif()
set(string_version "${major}.${minor}.${revision}.${build}")
foreach(expect
    "FILEVERSION ${major}, ${minor}, ${revision}, ${word}"
    "PRODUCTVERSION ${major}, ${minor}, ${revision}, ${word}"
    "VALUE \"FileDescription\", \"${identifier}\""
    "VALUE \"InternalName\", \"${identifier}\""
    "VALUE \"FileVersion\", \"${string_version}\""
    "VALUE \"ProductVersion\", \"${string_version}\"")
  string(FIND "${resources}" "${expect}" at)
  if(at EQUAL -1)
    list(APPEND problems "version information lacks: ${expect}")
  endif()
endforeach()
if(NOT resources MATCHES "Type: \"LUA\"[ \n]*Name: \"INFO.LUA\"\\.  \\*/[ \n]*LANGUAGE 9, 1")
  list(APPEND problems "the manifest resource INFO.LUA of type LUA, language 1033, is missing")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "varnholt.dll: export KxQuorvelNamespace_load, version ${string_version}, ${identifier}")
