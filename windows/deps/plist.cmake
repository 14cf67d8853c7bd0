# libplist's C library from Debian's source package, as a static library for the
# cross build (its own build system needs autotools; the library is a dozen C files).
# Needs PLIST_SOURCE_DIR, the unpacked source.
set(s ${PLIST_SOURCE_DIR})
add_library(plist-2.0 STATIC
  ${s}/src/plist.c ${s}/src/bplist.c ${s}/src/xplist.c ${s}/src/base64.c ${s}/src/bytearray.c
  ${s}/src/hashtable.c ${s}/src/ptrarray.c ${s}/src/time64.c
  ${s}/libcnary/node.c ${s}/libcnary/node_list.c)
target_include_directories(plist-2.0 PRIVATE ${s}/include ${s}/src ${s}/libcnary/include)
target_compile_definitions(plist-2.0 PRIVATE LIBPLIST_STATIC PACKAGE_STRING="libplist")
set_target_properties(plist-2.0 PROPERTIES C_VISIBILITY_PRESET hidden)
target_compile_options(plist-2.0 PRIVATE -w)
install(TARGETS plist-2.0 ARCHIVE DESTINATION lib)
install(DIRECTORY ${s}/include/plist DESTINATION include)
