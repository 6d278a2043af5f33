# Compiler settings shared by every target.
add_compile_options(-Wall -Wextra -Wpedantic)

# Debian's hardening: checked buffer functions where the size is known, stack protector, and the
# whole relocation table read-only from the start (bind now). Fortification needs optimisation.
# Builds for a sanitizer (ours, or one given in CMAKE_CXX_FLAGS) stay as they were.
if(NOT PELUTIKO_SANITIZE AND NOT PELUTIKO_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Installed (and packaged) programs are stripped of the compiler's notes too.
set(CMAKE_STRIP ${CMAKE_CURRENT_LIST_DIR}/strip.sh)

if(PELUTIKO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The speech engine's results depend on single-precision rounding at fixed
# points: no contraction into fused multiply-adds, no fast math.
function(pelutiko_engine_flags target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# The program's own Qt code: no implicit conversions between QString and 8-bit text or URLs.
function(pelutiko_qt_flags target)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                                               QT_NO_URL_CAST_FROM_STRING)
endfunction()
