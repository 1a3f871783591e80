// The test HTTP server comes as a prebuilt library without ThreadSanitizer instrumentation: its
// threads synchronise through code the sanitizer cannot see, so races are reported between its own
// frames. Only those are silenced; our code's accesses stay checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
#endif
