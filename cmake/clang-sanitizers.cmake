# Clang with AddressSanitizer and UndefinedBehaviorSanitizer, for the sanitize
# and fuzz presets. PICFILTER_SANITIZERS names the -fsanitize set (the fuzz
# preset adds fuzzer-no-link, so the module code carries libFuzzer's coverage).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

if(NOT PICFILTER_SANITIZERS)
  set(PICFILTER_SANITIZERS address,undefined)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PICFILTER_SANITIZERS)

# -fno-sanitize=function: the module calls its one do-nothing output routine
# through slots of several function types on purpose; the caller-cleans
# calling convention makes that sound, and the check would report every call.
set(_picfilter_sanitize
    "-fsanitize=${PICFILTER_SANITIZERS} -fno-sanitize=function -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS_INIT "${_picfilter_sanitize}")
set(CMAKE_CXX_FLAGS_INIT "${_picfilter_sanitize}")

# The sanitizer runtime is linked into the programs only; the module leaves
# its sanitizer calls to the program that loads it. These flags come after the
# module's own --no-undefined and relax it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-z,undefs")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-z,undefs")
