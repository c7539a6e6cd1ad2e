// A loadable module for the shared-library tests: one known entry point.
extern "C" int kelos_testmod_answer(int x) {
    return x * 2 + 1;
}
