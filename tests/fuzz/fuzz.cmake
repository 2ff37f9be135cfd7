# The regression test writes the seed corpus with the seed writer of the fuzz folder.
add_dependencies(fuzz_tests hv_fuzz_seeds)
target_compile_definitions(fuzz_tests PRIVATE HV_FUZZ_SEEDS="$<TARGET_FILE:hv_fuzz_seeds>")
