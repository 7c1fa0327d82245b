# One list of sources, one shared library per variant. The two build options become the
# compile definitions ZELTO_THREAD_SAFE and ZELTO_DEBUG_TRACE; the variant-specific trace
# writers join only their own variant.
function(zelto_variant_props variant out_ts out_dbg out_name)
  if(variant STREQUAL "debug_r")
    set(${out_ts} 1 PARENT_SCOPE)
    set(${out_dbg} 1 PARENT_SCOPE)
  elseif(variant STREQUAL "debug")
    set(${out_ts} 0 PARENT_SCOPE)
    set(${out_dbg} 1 PARENT_SCOPE)
  elseif(variant STREQUAL "r")
    set(${out_ts} 1 PARENT_SCOPE)
    set(${out_dbg} 0 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "unknown variant '${variant}' (use debug_r, debug or r)")
  endif()
  if(variant STREQUAL "r")
    set(${out_name} "zelto-core_r" PARENT_SCOPE)
  else()
    set(${out_name} "zelto-core-${variant}" PARENT_SCOPE)
  endif()
endfunction()

# zelto_add_variant(<variant> SOURCES <common...> EXTRA <variant-only...>)
function(zelto_add_variant variant)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXTRA" ${ARGN})
  zelto_variant_props(${variant} ts dbg name)
  add_library(${name} SHARED ${ARG_SOURCES} ${ARG_EXTRA})
  add_library(zelto-core::${name} ALIAS ${name})
  target_compile_definitions(${name} PUBLIC ZELTO_THREAD_SAFE=${ts} ZELTO_DEBUG_TRACE=${dbg})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zelto-core>
    PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE BZip2::BZip2 PkgConfig::LDAP ${CMAKE_DL_LIBS} Threads::Threads)
  # Every class and free function is part of the interface: keep default visibility.
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET default)
  # Catch missing symbols at link time; clang's sanitizer and fuzzer runtimes live in the
  # executable, so instrumented builds leave them to be resolved at load time.
  if(NOT ZELTO_SANITIZE AND NOT ZELTO_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # The start-up object's entries are the library's ELF init and fini functions.
  target_link_options(${name} PRIVATE -Wl,-init,_zeltoinit -Wl,-fini,_zeltofini)
  zelto_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ZELTO_VARIANT_TARGETS ${name})
endfunction()
