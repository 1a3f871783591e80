// The test HTTP server, GLib and GIO come as prebuilt libraries without ThreadSanitizer
// instrumentation: their threads (the server's, GDBus's worker) synchronise through code the
// sanitizer cannot see, so races are reported between their own frames. Only those are silenced;
// our code's accesses stay checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n";
}
#endif
