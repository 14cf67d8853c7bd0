# Reads the toolkit's identity from its manifest, the one source of the version numbers.
# Sets in the caller: VARNHOLT_VERSION_major, _minor, _revision, _build; VARNHOLT_VERSION_build_word
# (the build number capped at 65535, what a binary version word holds: the version strings
# carry the whole number, and the capped binary version still never decreases);
# VARNHOLT_IDENTIFIER. Fails the configuration when the manifest lacks one of them.
function(varnholt_read_manifest manifest_path)
  file(READ "${manifest_path}" manifest)
  foreach(part major minor revision build)
    string(REGEX MATCH "${part} *= *([0-9]+)" _ "${manifest}")
    if("${CMAKE_MATCH_1}" STREQUAL "")
      message(FATAL_ERROR "${manifest_path}: VERSION.${part} not found")
    endif()
    set(VARNHOLT_VERSION_${part} ${CMAKE_MATCH_1} PARENT_SCOPE)
    if(part STREQUAL "build")
      set(word ${CMAKE_MATCH_1})
      if(word GREATER 65535)
        set(word 65535)
      endif()
      set(VARNHOLT_VERSION_build_word ${word} PARENT_SCOPE)
    endif()
  endforeach()
  string(REGEX MATCH "KxToolkitIdentifier *= *\"([^\"]+)\"" _ "${manifest}")
  if("${CMAKE_MATCH_1}" STREQUAL "")
    message(FATAL_ERROR "${manifest_path}: KxToolkitIdentifier not found")
  endif()
  set(VARNHOLT_IDENTIFIER "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
