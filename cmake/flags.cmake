# Compile rules shared by the targets of src/.
#
# tvx_engine_rules: no exceptions, no RTTI, no thread-safe statics (they need
#   the C++ runtime's guard functions), on every build. Used by everything
#   under src/.
# tvx_pure_rules: additionally no library headers at all (-nostdinc), for the
#   pure code that has one implementation on every platform.
# On the module's target the recipe for a runtime-free image is added: small
#   code, no unwind tables, no stack protector (its runtime is absent), and no
#   turning of copy loops into calls to memcpy, which the module defines itself.
#   Functions get sections of their own for the linker's garbage collection;
#   data does not: mingw's linker script has no rule for per-variable .bss
#   sections and would store their zeros in the file.
#   No stack probes: with them GCC stores every call's arguments with movs
#   into a frame reserved up front instead of pushing them, some 7% more
#   code. Probes exist to touch the guard page in order when a frame is over
#   4 KB (a few functions here hold several path buffers); every Windows
#   image of this build instead commits its whole stack when a thread starts,
#   so there is no guard page to miss (2 MB, the linker's default reserve).
#   Stack alignment of 4 bytes, which is all the Windows x86 convention
#   promises: no padding around calls; the few functions with 16-byte vector
#   locals realign their own frame. -fconserve-stack keeps GCC from inlining
#   where that would grow a caller's frame much: cold set-up code only.
#   -Oz over -Os: some 350 bytes less code. No jump tables: each entry is an
#   absolute address, so a table costs a relocation per case besides itself
#   (some 140 bytes of .reloc), and the compare chains that replace them are
#   no longer. Functions called once stay out of line where GCC judges that
#   smaller overall.

# Targets link these PRIVATE, so their users keep their own rules; the
# include root src/ travels PUBLIC through tvx_includes.
add_library(tvx_includes INTERFACE)
target_include_directories(tvx_includes INTERFACE ${PROJECT_SOURCE_DIR}/src)

add_library(tvx_engine_rules INTERFACE)
target_link_libraries(tvx_engine_rules INTERFACE tvx_includes)
target_compile_options(tvx_engine_rules INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -Wall -Wextra -Wno-unused-parameter)
if(TOLVEX_WIN32)
  target_compile_options(tvx_engine_rules INTERFACE
    -Oz -fno-jump-tables -fno-inline-functions-called-once
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-tree-loop-distribute-patterns -ffunction-sections
    -fno-ident -fomit-frame-pointer -mno-stack-arg-probe -mpreferred-stack-boundary=2
    -fconserve-stack)
  target_compile_definitions(tvx_engine_rules INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0600)
  # For every executable, as the engine's objects go into kez.exe as well.
  add_link_options("SHELL:-Xlinker --stack=0x200000,0x200000")
endif()

add_library(tvx_pure_rules INTERFACE)
target_link_libraries(tvx_pure_rules INTERFACE tvx_engine_rules)
target_compile_options(tvx_pure_rules INTERFACE -nostdinc $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>)
