# One switch instruments the whole tree (library, tests, examples) so that every
# frame of a failing test is checked.
if(ZELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
