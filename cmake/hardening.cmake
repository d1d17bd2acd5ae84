# The usual protections of a distribution's build for programs that parse
# untrusted files: checked buffer functions, stack canaries and stack-clash
# probes, a read-only relocation table bound at start, and position-independent
# executables (so the address space is randomised). Off for the sanitizer and
# fuzz presets: _FORTIFY_SOURCE's checks get in the way of AddressSanitizer's.
option(MARROWFEN_HARDENING "Build with the usual hardening flags" ON)

if(MARROWFEN_HARDENING)
  add_compile_options(
    # glibc's checks need the optimiser; an unoptimised build only gets a warning.
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong
    -fstack-clash-protection
    # Most compilers make PIE by default now; said here for those that do not.
    # -fPIE rather than CMake's -fPIC: every library here is static and ends in
    # an executable, and -fPIC would forbid inlining across exported functions.
    -fPIE)
  add_link_options(LINKER:-z,relro LINKER:-z,now
                   "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
endif()
