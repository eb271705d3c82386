function(vornhold8_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wundef -Wformat=2 -Wno-format-nonliteral
    -Wimplicit-fallthrough -Werror)
endfunction()
