// Stand-in plugins for the loader's own tests: complete, or built with
// LACK_EXIT_LEVEL without one entry point. The counter shows whether two
// loads share their state.
#define EXPORT __attribute__((visibility("default")))

extern "C" {
EXPORT void OnInfoRequest(void*) {}
EXPORT int OnInit() { return 0; }
EXPORT void OnFrame() {}
#ifndef LACK_EXIT_LEVEL
EXPORT void OnExitLevel() {}
#endif
EXPORT int stubCounter() {
    static int calls = 0;
    return ++calls;
}
}
