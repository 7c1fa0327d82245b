# One switch instruments the whole tree (library, tests, examples) so that every
# frame of a failing test is checked.
if(ZELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the concurrency tests (not together with ZELTO_SANITIZE): the test
# command builds only the library and the suite that holds them.
option(ZELTO_SANITIZE_THREAD "Build everything with ThreadSanitizer" OFF)
if(ZELTO_SANITIZE_THREAD)
  if(ZELTO_SANITIZE)
    message(FATAL_ERROR "ZELTO_SANITIZE_THREAD and ZELTO_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
