# Fails the build when varnholt.dll does not export, under its plain C name, every native
# loader that resources/Info.lua names for Windows, or when its version information
# disagrees with it.
# Run with -DDLL=... -DOBJDUMP=... -DWINDRES=... -DMANIFEST=...
cmake_policy(VERSION 3.25)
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
# Every native loader the manifest names for Windows ("C:name", but not the other
# platform's branch `MAC_ENV and "C:name"`), and the resource finder the host looks for.
file(READ "${MANIFEST}" manifest_text)
string(REGEX MATCHALL "(MAC_ENV and )?\"C:[A-Za-z_][A-Za-z0-9_]*\"" named "${manifest_text}")
set(wanted KxToolkit_findResource)
foreach(entry ${named})
  if(entry MATCHES "^MAC_ENV and ")
    continue()
  endif()
  string(REGEX REPLACE "^\"C:(.*)\"$" "\\1" loader "${entry}")
  list(APPEND wanted ${loader})
endforeach()
list(REMOVE_DUPLICATES wanted)
if(NOT "KxQuorvelNamespace_load" IN_LIST wanted)
  list(APPEND problems "the manifest names no native loader KxQuorvelNamespace_load")
endif()

# The name table lists one export a line: "	[   0] Name".
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]*" lines "${headers}")
set(exported "")
foreach(line ${lines})
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
foreach(name ${wanted})
  if(NOT name IN_LIST exported)
    set(decorated "")
    foreach(e ${exported})
      string(FIND "${e}" "${name}" at)
      if(NOT at EQUAL -1)
        list(APPEND decorated "${e}")
      endif()
    endforeach()
    if(decorated)
      list(APPEND problems "${name} is exported only in a decorated form: ${decorated}")
    else()
      list(APPEND problems "${name} is not in the export table")
    endif()
  endif()
endforeach()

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
list(JOIN wanted ", " wanted_text)
message(STATUS "varnholt.dll: exports ${wanted_text}; version ${string_version}, ${identifier}")
