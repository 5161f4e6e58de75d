// A shared library that exports no filter entry points, for the loader's tests.
extern "C" int NotAFilterModule() {
  return 1;
}
